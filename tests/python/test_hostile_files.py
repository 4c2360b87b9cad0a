"""Hostile volume files, each made by a small generator here: convert and
info refuse every one with one line and exit 1, within a memory limit and
a time-out, leave no temporary behind and the pair that was there whole.

BRICKVIS_UNDER, when set, is a command put before brickvis (a valgrind
line, which ./run test checks the logs of); then only convert runs."""
import os
import pathlib
import resource
import shlex
import struct
import subprocess
import zlib

import numpy as np
import pytest

from conftest import PROGRAM, convert

tifffile = pytest.importorskip("tifffile")
Image = pytest.importorskip("PIL.Image")

UNDER = shlex.split(os.environ.get("BRICKVIS_UNDER", ""))
MEMORY_LIMIT = 4 << 30
TIME_OUT = 600 if UNDER else 60


def limited():
    if not UNDER:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def brickvis_run(folder, *args):
    return subprocess.run([*UNDER, str(PROGRAM), *map(str, args)], capture_output=True, text=True, cwd=folder,
                          preexec_fn=limited, timeout=TIME_OUT)


# Generators: each writes its files into a folder and returns the input's name.

def nrrd(header, data=b""):
    def write(folder):
        (folder / "v.nrrd").write_bytes(b"NRRD0004\n" + header.encode() + b"\n" + data)
        return "v.nrrd"
    return write


def detached_nrrd(header, data_file):
    def write(folder):
        data_file(folder)
        (folder / "v.nhdr").write_text("NRRD0004\n" + header)
        return "v.nhdr"
    return write


def fifo(name):
    return lambda folder: os.mkfifo(folder / name)


def link(name, target):
    return lambda folder: os.symlink(target, folder / name)


def metaimage(fields, data=b"", suffix="mha", extra=lambda folder: None):
    def write(folder):
        extra(folder)
        (folder / f"v.{suffix}").write_bytes(fields.encode() + data)
        return f"v.{suffix}"
    return write


META = "ObjectType = Image\nNDims = 3\nDimSize = 16 16 16\nElementType = MET_UCHAR\n"


def tiff_pages(*pages):
    def write(folder):
        with tifffile.TiffWriter(folder / "v.tif") as tiff:
            for page in pages:
                tiff.write(page, photometric="rgb" if page.ndim == 3 else "minisblack")
        return "v.tif"
    return write


def baseline_tiff(width, height, bits, pages=3):
    """A TIFF of pages of bits-bit grey samples, written by hand: tifffile
    writes no 1- or 12-bit samples."""
    def write(folder):
        row = (width * bits + 7) // 8
        strip = bytes(row * height)
        out = bytearray(b"II*\0" + struct.pack("<I", 0))
        offsets = []
        for _ in range(pages):
            offsets.append(len(out))
            out += strip
        previous = 4
        for page in range(pages):
            ifd = len(out)
            struct.pack_into("<I", out, previous, ifd)
            tags = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1), (262, 3, 1),
                    (273, 4, offsets[page]), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
            out += struct.pack("<H", len(tags))
            for tag, kind, value in tags:
                out += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
            previous = len(out)
            out += struct.pack("<I", 0)
        (folder / "v.tif").write_bytes(bytes(out))
        return "v.tif"
    return write


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, idat, color=0, depth=8):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def good_png(width=12, height=10):
    rows = b"".join(b"\0" + bytes(range(width)) for _ in range(height))
    return png(width, height, zlib.compress(rows))


def slices(last=None, count=3, setup=lambda folder: None):
    """A folder of count good PNG slices, the last one's bytes last when given."""
    def write(folder):
        (folder / "s").mkdir()
        for z in range(count):
            (folder / "s" / f"slice{z}.png").write_bytes(last if last is not None and z == count - 1 else good_png())
        setup(folder / "s")
        return "s"
    return write


def vti(piece="0 15 0 15 0 15", whole="0 15 0 15 0 15", appended=None, compressor="", inner=""):
    if appended is None:
        appended = struct.pack("<Q", 4096) + bytes(4096)
    text = ('<?xml version="1.0"?>\n<VTKFile type="ImageData" version="1.0" byte_order="LittleEndian" '
            f'header_type="UInt64"{compressor}>\n<ImageData WholeExtent="{whole}" Origin="0 0 0" Spacing="1 1 1">\n'
            f'<Piece Extent="{piece}">{inner}\n<PointData Scalars="v"><DataArray type="UInt8" Name="v" '
            'format="appended" offset="0"/></PointData>\n</Piece>\n</ImageData>\n<AppendedData encoding="raw">_')

    def write(folder):
        (folder / "v.vti").write_bytes(text.encode() + appended + b"</AppendedData></VTKFile>\n")
        return "v.vti"
    return write


def compression_header(blocks):
    return struct.pack("<QQQ", blocks, 32768, 32768) + struct.pack("<Q", 100) * 4


def raw_block(declared, held):
    return struct.pack("<Q", declared) + bytes(held)


def nested(depth):
    return "<a>" * depth + "</a>" * depth


U8_16 = "type: uchar\ndimension: 3\nsizes: 16 16 16\n"

# (case, generator, the line convert and info end with)
CASES = [
    ("raw NRRD cut short", nrrd(U8_16 + "encoding: raw\n", bytes(100)),
     "cannot read v.nrrd: it holds 100 bytes of voxels, fewer than the 4096 it declares"),
    ("ASCII NRRD of 3 values for 16^3", nrrd(U8_16 + "encoding: ascii\n", b"1 2 3\n"),
     "cannot read v.nrrd: it holds 6 bytes of text, too few for the 4096 values it declares"),
    ("NRRD sizes beyond 2^32", nrrd("type: uchar\ndimension: 3\nsizes: 4294967312 16 16\nencoding: raw\n", bytes(4096)),
     "cannot read v.nrrd: it declares 4294967312 x 16 x 16 voxels; each axis holds 1 to 4294967295 of them"),
    ("NRRD of 2^96 bytes", nrrd("type: uchar\ndimension: 3\nsizes: 4294967295 4294967295 4294967295\nencoding: raw\n"),
     "cannot read v.nrrd: its voxels would take more than 2^64 bytes"),
    ("NRRD without space axes", nrrd(U8_16 + "space dimension: 3\nspace directions: none none none\nencoding: raw\n",
                                     bytes(4096)),
     "cannot read v.nrrd: its NRRD header is damaged (more than one axis of time points)"),
    ("gzip NRRD whose data file is a FIFO", detached_nrrd(U8_16 + "encoding: gzip\ndata file: v.gz\n", fifo("v.gz")),
     "v.gz is not a regular file"),
    ("gzip NRRD whose data file is /dev/urandom",
     detached_nrrd(U8_16 + "encoding: gzip\ndata file: /dev/urandom\n", lambda folder: None),
     "/dev/urandom is not a regular file"),
    ("gzip NRRD of a damaged stream", nrrd(U8_16 + "encoding: gzip\n", b"\x1f\x8b\x08\0" + bytes(range(256)) * 4),
     "cannot read v.nrrd: its compressed voxels are damaged (invalid block type)"),
    ("MetaImage LIST and a blank line", metaimage(META + "ElementDataFile = LIST\n\n"),
     "v.mha keeps its voxels in a list of files (ElementDataFile = LIST); brickvis reads MetaImage files with one "
     "data file"),
    ("MetaImage file pattern of step 0", metaimage(META + "ElementDataFile = slice%03d.raw 1 3 0\n"),
     "v.mha keeps its voxels in files named by a pattern; brickvis reads MetaImage files with one data file"),
    ("MetaImage pattern of format directives", metaimage(META + "ElementDataFile = %s%s%s%s%n 1 2 1\n"),
     "v.mha keeps its voxels in files named by a pattern; brickvis reads MetaImage files with one data file"),
    ("MetaImage of 4294967295^3 voxels in 100 bytes",
     metaimage("ObjectType = Image\nNDims = 3\nDimSize = 4294967295 4294967295 4294967295\nElementType = MET_UCHAR\n"
               "ElementDataFile = LOCAL\n", bytes(100)),
     "cannot read v.mha: its voxels would take more than 2^64 bytes"),
    ("compressed MetaImage of random bytes",
     metaimage(META + "CompressedData = True\nElementDataFile = LOCAL\n", bytes(np.random.default_rng(1).integers(0, 256, 400, np.uint8))),
     "cannot read v.mha: its compressed voxels are damaged (incorrect header check)"),
    ("compressed MetaImage cut short",
     metaimage(META + "CompressedData = True\nElementDataFile = LOCAL\n",
               zlib.compress(bytes(np.random.default_rng(2).integers(0, 256, 4096, np.uint8)))[:2000]),
     "cannot read v.mha: its compressed voxels end after 1993 of the 4096 bytes it declares"),
    ("compressed MetaImage whose data file is a FIFO",
     metaimage(META + "CompressedData = True\nElementDataFile = v.zraw\n", suffix="mhd", extra=fifo("v.zraw")),
     "v.zraw is not a regular file"),
    ("TIFF of a 16-bit page of 2^20 x 2, then 8-bit pages",
     tiff_pages(np.zeros((2, 1 << 20), np.uint16), np.zeros((2, 1 << 20), np.uint8), np.zeros((2, 1 << 20), np.uint8)),
     "page 2 of v.tif is 1048576 x 2 pixels of u8, unlike its first page (1048576 x 2 pixels of u16)"),
    ("TIFF of an f32 page, then 8-bit pages", tiff_pages(np.zeros((10, 12), np.float32), np.zeros((10, 12), np.uint8)),
     "page 2 of v.tif is 12 x 10 pixels of u8, unlike its first page (12 x 10 pixels of f32)"),
    ("TIFF of pages of other sizes", tiff_pages(np.zeros((10, 12), np.uint8), np.zeros((11, 12), np.uint8)),
     "page 2 of v.tif is 12 x 11 pixels of u8, unlike its first page (12 x 10 pixels of u8)"),
    ("TIFF of a grey page, then RGB", tiff_pages(np.zeros((10, 12), np.uint8), np.zeros((10, 12, 3), np.uint8)),
     "page 2 of v.tif is 12 x 10 pixels of u8 x 3, unlike its first page (12 x 10 pixels of u8)"),
    ("TIFF of 1-bit pages", baseline_tiff(12, 10, 1),
     "v.tif holds 1-bit unsigned samples on page 1; brickvis reads TIFF samples of 8, 16 or 32 bits and 32 or 64-bit "
     "floats"),
    ("TIFF of 12-bit pages", baseline_tiff(12, 10, 12),
     "v.tif holds 12-bit unsigned samples on page 1; brickvis reads TIFF samples of 8, 16 or 32 bits and 32 or 64-bit "
     "floats"),
    ("PNG slice of 0 x 0 pixels", slices(png(0, 0, zlib.compress(b""))), "cannot read s/slice2.png: it declares 0 x 0 pixels"),
    ("PNG slice cut short", slices(good_png()[:60]),
     "cannot read s/slice2.png: its 24-byte chunk at byte 33 reaches beyond its end"),
    ("PNG slice of a short IDAT", slices(png(12, 10, zlib.compress(b"\0" * 13 * 4))),
     "cannot read s/slice2.png: Not enough image data"),
    ("PNG slice of a garbage IDAT", slices(png(12, 10, bytes(range(7, 200)))),
     "cannot read s/slice2.png: IDAT: incorrect header check"),
    ("PNG slices of 30000 x 30000 pixels in 100 bytes", slices(png(30000, 30000, bytes(100)), count=1,
                                                               setup=lambda s: [(s / f"slice{z}.png").write_bytes(png(30000, 30000, bytes(100))) for z in (0, 1)]),
     "cannot read s/slice0.png: its compressed pixels (100 bytes) cannot hold the 900030000 bytes of 30000 x 30000 pixels"),
    ("a slice that is a FIFO", slices(setup=fifo("slice3.png")), "slice s/slice3.png is not a regular file"),
    ("a slice that is a device", slices(setup=link("slice3.png", "/dev/zero")), "slice s/slice3.png is not a regular file"),
    ("a slice that is a folder", slices(setup=lambda s: (s / "slice3.png").mkdir()), "slice s/slice3.png is not a regular file"),
    ("VTK image data of 200000 nested elements", vti(inner=nested(200000)),
     "cannot read v.vti: its VTK image data is damaged (elements nested more than 32 deep)"),
    ("VTK image data declaring 2^28 compressed blocks",
     vti(compressor=' compressor="vtkZLibDataCompressor"', appended=compression_header(1 << 28)),
     "cannot read v.vti: its VTK image data is damaged (the appended compression header of 268435456 blocks of array "
     "v reach beyond the file's end)"),
    ("VTK image data declaring 2^31 compressed blocks",
     vti(compressor=' compressor="vtkZLibDataCompressor"', appended=compression_header(1 << 31)),
     "cannot read v.vti: its VTK image data is damaged (the appended compression header of 2147483648 blocks of array "
     "v reach beyond the file's end)"),
    ("VTK image data of an appended block of 100 of 4096 bytes", vti(appended=raw_block(4096, 100)),
     "cannot read v.vti: its VTK image data is damaged (the appended 4096 bytes of array v reach beyond the file's "
     "end)"),
    ("VTK image data whose only piece covers half", vti(piece="0 15 0 15 0 7", appended=raw_block(2048, 2048)),
     "cannot read v.vti: its VTK image data is damaged (its pieces cover 2048 of its 4096 voxels)"),
    ("VTK image data of 2^31 voxels an axis",
     vti(whole="0 2147483647 0 2147483647 0 2147483647", piece="0 2147483647 0 2147483647 0 2147483647"),
     "cannot read v.vti: its VTK image data is damaged (array v of more than 2^64 bytes)"),
]


@pytest.fixture
def folder_with_a_pair(tmp_path):
    """A folder holding a good pair out.datavolume.brk and its bytes."""
    convert(np.arange(4096, dtype=np.uint8).reshape(16, 16, 16), tmp_path / "out.datavolume.brk")
    (tmp_path / "out.datavolume.brk.raw").unlink()
    pair = {name: (tmp_path / name).read_bytes() for name in ("out.datavolume.brk", "out.datavolume.xml")}
    return tmp_path, pair


@pytest.mark.parametrize("case, generate, line", CASES, ids=[c[0] for c in CASES])
def test_hostile_files_are_refused_with_one_line(folder_with_a_pair, case, generate, line):
    folder, pair = folder_with_a_pair
    name = generate(folder)
    commands = [["convert", name, "out.datavolume.brk"], ["info", name]]
    for command in commands[:1] if UNDER else commands:
        run = brickvis_run(folder, *command)
        assert (run.returncode, run.stderr) == (1, f"brickvis: {line}\n"), command
        if command[0] == "info":
            continue
        assert "Success" not in run.stdout
        assert not [p.name for p in folder.iterdir() if p.name.startswith(".brickvis-")]
        assert {n: (folder / n).read_bytes() for n in pair} == pair


def test_inflation_stops_at_the_declared_size(tmp_path):
    """64^3 voxels followed by gzip members of 64 MiB of zeros each, 1 GiB in
    all: only the declared voxels are inflated."""
    member = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = member.compress(bytes(64 << 20)) + member.flush()
    nrrd("type: uchar\ndimension: 3\nsizes: 64 64 64\nencoding: gzip\n", zeros * 16)(tmp_path)
    run = brickvis_run(tmp_path, "info", "v.nrrd")
    assert run.returncode == 0, run.stderr
    assert run.stdout.endswith("Value range: 0 .. 0\n")


def test_spacing_no_float_holds_needs_scale(tmp_path):
    values = bytes(range(256)) * 16
    header = "type: uchar\ndimension: 3\nsizes: 16 16 16\nspacings: 1e-300 1 1e300\nencoding: raw\n"
    nrrd(header, values)(tmp_path)
    assert "Spacing: none usable (it declares a voxel spacing of 1e-300 1 1e+300, not a positive size brickvis " \
           "can hold)\n" in brickvis_run(tmp_path, "info", "v.nrrd").stdout
    refused = brickvis_run(tmp_path, "convert", "v.nrrd", "out.datavolume.brk")
    assert (refused.returncode, refused.stderr) == (1, "brickvis: cannot convert v.nrrd: it declares a voxel spacing "
                                                       "of 1e-300 1 1e+300, not a positive size brickvis can hold; give "
                                                       "--scale\n")
    assert brickvis_run(tmp_path, "convert", "v.nrrd", "out.datavolume.brk", "--scale", "1,1,1").returncode == 0
