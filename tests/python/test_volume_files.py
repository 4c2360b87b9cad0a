"""Volume files read by read_volume as brickvis convert reads them: the same
readers and checks, the voxels in the file's own type, its spacing and the
value range info prints."""
import subprocess

import numpy as np
import pytest

import brickvis
from conftest import PROGRAM, run_brickvis

NRRD_TYPES = {np.dtype(np.uint8): "uchar", np.dtype(np.int16): "short", np.dtype(np.uint16): "ushort",
              np.dtype(np.int32): "int", np.dtype(np.float32): "float", np.dtype(np.float64): "double"}
META_TYPES = {np.dtype(np.uint8): "MET_UCHAR", np.dtype(np.int16): "MET_SHORT", np.dtype(np.float32): "MET_FLOAT"}


def write_nrrd(path, values, spacing, endian="little"):
    depth, height, width = values.shape
    order = "<" if endian == "little" else ">"
    path.write_bytes(f"NRRD0004\ntype: {NRRD_TYPES[values.dtype]}\ndimension: 3\nsizes: {width} {height} {depth}\n"
                     f"spacings: {' '.join(map(str, spacing))}\nencoding: raw\nendian: {endian}\n\n".encode() +
                     values.astype(values.dtype.newbyteorder(order)).tobytes())
    return path


def write_metaimage(path, values, spacing):
    depth, height, width = values.shape
    path.write_bytes(f"ObjectType = Image\nNDims = 3\nDimSize = {width} {height} {depth}\n"
                     f"ElementType = {META_TYPES[values.dtype]}\nElementSpacing = {' '.join(map(str, spacing))}\n"
                     "ElementDataFile = LOCAL\n".encode() + values.astype(values.dtype.newbyteorder("<")).tobytes())
    return path


def values_of(dtype, shape=(5, 7, 12), seed=0):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return (rng.standard_normal(shape) * 100).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


# (case, writer, dtype, spacing, extra writer arguments)
FILE_CASES = [
    ("NRRD uint8", write_nrrd, np.uint8, (1, 1, 1), {}),
    ("NRRD int16 big-endian", write_nrrd, np.int16, (0.5, 0.5, 2), {"endian": "big"}),
    ("NRRD uint16", write_nrrd, np.uint16, (1, 2, 3), {}),
    ("NRRD int32", write_nrrd, np.int32, (1, 1, 1), {}),
    ("NRRD float64", write_nrrd, np.float64, (0.25, 0.25, 0.25), {}),
    ("MetaImage int16", write_metaimage, np.int16, (0.5, 1, 2), {}),
    ("MetaImage float32", write_metaimage, np.float32, (1, 1, 1.5), {}),
]


@pytest.mark.parametrize("case, write, dtype, spacing, extra", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_read_volume_gives_the_files_voxels_spacing_and_the_range_info_prints(tmp_path, case, write, dtype, spacing,
                                                                              extra):
    values = values_of(dtype)
    suffix = ".nrrd" if write is write_nrrd else ".mha"
    path = write(tmp_path / ("v" + suffix), values, spacing, **extra)
    read = brickvis.read_volume(path)
    assert read.values.dtype == values.dtype and read.values.shape == values.shape
    np.testing.assert_array_equal(read.values, values)
    assert read.spacing == tuple(float(s) for s in spacing)
    assert read.spacing_unit == ""
    assert read.orientation == ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))
    assert read.value_range == (float(values.min()), float(values.max()))
    info = run_brickvis("info", path)
    assert f"Format: {read.format}\n" in info
    # numpy writes a value of each type in the fewest digits that read back, as info does.
    assert f"Value range: {values.min()!s} .. {values.max()!s}\n" in info


@pytest.mark.parametrize("units, unit", [('"micron" "micron" "micron"', "\u00b5m"), ('"mm" "mm" "mm"', "mm"),
                                         ('"mm" "mm" "um"', ""), ('"furlong" "furlong" "furlong"', "")])
def test_the_unit_of_a_files_spacing_is_the_one_its_axes_name(tmp_path, units, unit):
    path = tmp_path / "v.nrrd"
    path.write_bytes(b"NRRD0004\ntype: uint8\ndimension: 3\nspace: right-anterior-superior\nsizes: 2 2 2\n"
                     b"space directions: (0.5,0,0) (0,0.5,0) (0,0,2)\nspace units: " + units.encode() +
                     b"\nencoding: raw\n\n" + bytes(range(8)))
    read = brickvis.read_volume(path)
    assert (read.spacing, read.spacing_unit) == ((0.5, 0.5, 2.0), unit)


def test_a_file_convert_refuses_is_refused_in_convert_s_words(tmp_path):
    values = values_of(np.int16)
    full = write_nrrd(tmp_path / "cut.nrrd", values, (1, 1, 1)).read_bytes()
    (tmp_path / "cut.nrrd").write_bytes(full[:-100])
    convert = subprocess.run([str(PROGRAM), "convert", "cut.nrrd", "out.datavolume.brk"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert convert.returncode == 1 and convert.stderr.startswith("brickvis: cannot read cut.nrrd")
    with pytest.raises(OSError) as refused:
        brickvis.read_volume(tmp_path / "cut.nrrd")
    assert "brickvis: " + str(refused.value) + "\n" == convert.stderr.replace("cut.nrrd", str(tmp_path / "cut.nrrd"))


def test_the_only_time_point_and_channel_are_read_unasked_or_asked_for(tmp_path):
    values = values_of(np.uint8)
    path = write_nrrd(tmp_path / "v.nrrd", values, (1, 1, 1))
    for chosen in [{}, {"frame": 0}, {"channel": 0}, {"frame": 0, "channel": 0}]:
        np.testing.assert_array_equal(brickvis.read_volume(path, **chosen).values, values)


def test_a_volume_file_describes_itself(tmp_path):
    path = write_nrrd(tmp_path / "v.nrrd", values_of(np.int16), (0.5, 1, 2))
    assert repr(brickvis.read_volume(path)) == "<brickvis.VolumeFile NRRD, 12 x 7 x 5 voxels of int16, " \
                                               "spacing (0.5, 1.0, 2.0)>"
