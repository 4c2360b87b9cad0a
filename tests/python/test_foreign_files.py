"""Volume files written by other tools (nibabel, tifffile, Pillow, and NRRD
and MetaImage by hand), converted by brickvis and compared voxel for voxel
with what that tool reads of them: x, y and z are the file's stored column,
row and slice, a left-handed grid has its z turned round, and the file's
scaling is applied before the window."""
import gzip
import pathlib
import subprocess
import zlib

import numpy as np
import pytest

import brickvis
from conftest import PROGRAM
from test_volumes import expected_w

nibabel = pytest.importorskip("nibabel")
tifffile = pytest.importorskip("tifffile")
Image = pytest.importorskip("PIL.Image")

SHAPE = (7, 10, 12)  # depth, height, width: no axis alike


def ramp(dtype, shape=SHAPE, scale=7):
    """Values that differ along every axis and fill the type's span."""
    count = int(np.prod(shape))
    values = (np.arange(count, dtype=np.int64) * scale) % 2001
    return values.astype(dtype).reshape(shape)


def brickvis_run(*args, cwd=None):
    return subprocess.run([str(PROGRAM), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def converted_w(path, window, *options):
    """The w of the pair brickvis convert makes of the file with --range."""
    out = pathlib.Path(path).parent / "out.datavolume.brk"
    run = brickvis_run("convert", path, out, "--range", f"{window[0]}:{window[1]}", *options)
    assert run.returncode == 0, run.stderr
    return brickvis.read(str(out), quiet=True).values


def info(path, *options):
    run = brickvis_run("info", path, *options)
    assert run.returncode == 0, run.stderr
    return run.stdout


def nifti(path, data, affine, slope=None, inter=None):
    image = nibabel.Nifti1Image(data, affine)
    if slope is not None:
        image.header.set_slope_inter(slope, inter)
    nibabel.save(image, str(path))
    return nibabel.load(str(path))


def zyx(xyz):
    """nibabel's (x, y, z) array as brickvis's (z, y, x)."""
    return np.ascontiguousarray(np.asarray(xyz).transpose(2, 1, 0))


# (case, file name, affine, slope, intercept, whether the grid is left-handed)
NIFTI_CASES = [
    ("plain", "v.nii", np.diag([0.5, 1.25, 2.0, 1.0]), None, None, False),
    ("gzipped", "v.nii.gz", np.diag([0.5, 1.25, 2.0, 1.0]), None, None, False),
    ("scaled", "v.nii.gz", np.diag([1.0, 1.0, 1.0, 1.0]), 0.5, -100.0, False),
    ("left-handed", "v.nii", np.diag([-2.0, 1.0, 3.0, 1.0]), None, None, True),
    ("turned a quarter", "v.nii", np.array([[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1.0]]), None, None, False),
]


@pytest.mark.parametrize("case, name, affine, slope, inter, flipped", NIFTI_CASES, ids=[c[0] for c in NIFTI_CASES])
def test_nifti_as_nibabel_reads_it(tmp_path, case, name, affine, slope, inter, flipped):
    path = tmp_path / name
    image = nifti(path, ramp(np.int16).transpose(2, 1, 0), affine, slope, inter)
    expected = zyx(image.get_fdata())
    if flipped:
        expected = expected[::-1]
    window = (-100.0, 900.0)
    np.testing.assert_array_equal(converted_w(path, window), expected_w(expected, window))
    code = "".join(nibabel.aff2axcodes(image.affine))
    facts = info(path)
    assert f"Orientation: {code if not flipped else code[:2] + 'I'}" in facts


def test_nifti_scaling_values_and_extra_dimensions(tmp_path):
    data = ramp(np.int16, (3, 32, 48, 64)).transpose(3, 2, 1, 0)  # x, y, z, t
    path = tmp_path / "s4d.nii.gz"
    image = nifti(path, data, np.eye(4), 0.5, -100.0)
    assert info(path) == (f"File: {path}\nFormat: NIfTI\nSize: 64 x 48 x 32\nTime points: 3\n"
                          "Voxel type: f32 (i16 in the file, scaled: 0.5 * v - 100)\nSpacing: 1 1 1\n"
                          "Orientation: RAS\nValue range: -100 .. 900\n")
    refused = brickvis_run("convert", path, tmp_path / "out.datavolume.brk")
    assert (refused.returncode, refused.stderr) == (1, f"brickvis: {path} holds 3 time points (0 to 2) of "
                                                       "64x48x32 f32 voxels: choose one with --frame T\n")
    window = (-100.0, 900.0)
    for frame in (0, 2):
        expected = zyx(image.get_fdata()[..., frame])
        np.testing.assert_array_equal(converted_w(path, window, "--frame", frame), expected_w(expected, window))
    outside = brickvis_run("convert", path, tmp_path / "out.datavolume.brk", "--frame", "3")
    assert (outside.returncode, outside.stderr) == (2, f"brickvis: --frame 3 is not in {path}, which holds 3 time "
                                                       "points (0 to 2)\n")


def test_tiff_pages_and_png_slices_give_the_same_volume(tmp_path):
    pixels = ramp(np.uint16)
    tifffile.imwrite(tmp_path / "pages.tif", pixels)
    for folder, suffix in (("tiff", "tif"), ("png", "png")):
        (tmp_path / folder).mkdir()
        for z, layer in enumerate(pixels):
            name = tmp_path / folder / f"slice{z}.{suffix}"
            if suffix == "png":
                Image.fromarray(layer).save(name)
            else:
                tifffile.imwrite(name, layer)
    assert np.array_equal(np.stack([np.array(Image.open(tmp_path / "png" / f"slice{z}.png")) for z in range(7)]),
                          tifffile.imread(tmp_path / "pages.tif"))
    window = (0.0, 2000.0)
    expected = expected_w(tifffile.imread(tmp_path / "pages.tif"), window)
    for source in ("pages.tif", "tiff", "png"):
        np.testing.assert_array_equal(converted_w(tmp_path / source, window), expected, err_msg=source)


def test_imagej_hyperstack(tmp_path):
    stack = ramp(np.uint16, (32, 2, 10, 12))  # slices, channels, rows, columns
    path = tmp_path / "hyper.tif"
    tifffile.imwrite(path, stack, imagej=True, resolution=(1 / 0.5, 1 / 0.25),
                     metadata={"spacing": 2.5, "unit": "um", "axes": "ZCYX"})
    assert info(path) == (f"File: {path}\nFormat: TIFF\nSize: 12 x 10 x 32\nChannels: 2\nVoxel type: u16\n"
                          f"Spacing: 0.5 0.25 2.5 \u00b5m\nValue range: 0 .. {stack.max()}\n")
    window = (0.0, 2000.0)
    for channel in (0, 1):
        np.testing.assert_array_equal(converted_w(path, window, "--channel", channel),
                                      expected_w(stack[:, channel], window))


def nrrd(path, header, data=b""):
    path.write_bytes(("NRRD0004\n" + header + "\n").encode() + data)
    return path


def test_nrrd_in_every_encoding(tmp_path):
    values = ramp(np.int16)
    little = values.astype("<i2").tobytes()
    text = " ".join(map(str, values.ravel()))
    fields = "type: short\ndimension: 3\nsizes: 12 10 7\nspacings: 0.5 1.25 2\n"
    (tmp_path / "v.raw").write_bytes(values.astype(">i2").tobytes())
    files = [
        nrrd(tmp_path / "text.nrrd", fields + "encoding: ascii\n", text.encode()),
        nrrd(tmp_path / "lines.nrrd", fields + "encoding: text\n", "\n".join(text.split()).encode() + b"\n"),
        nrrd(tmp_path / "hex.nrrd", fields + "encoding: hex\nendian: little\n", little.hex().encode()),
        nrrd(tmp_path / "gzip.nrrd", fields + "encoding: gzip\nendian: little\n", gzip.compress(little)),
        nrrd(tmp_path / "zlib.nrrd", fields + "encoding: gz\nendian: little\n", zlib.compress(little)),
        nrrd(tmp_path / "detached.nhdr", fields + "encoding: raw\nendian: big\ndata file: v.raw\n"),
        nrrd(tmp_path / "skipped.nrrd", fields + "encoding: raw\nendian: little\nbyte skip: -1\n", b"junk" + little),
    ]
    window = (0.0, 2000.0)
    for path in files:
        np.testing.assert_array_equal(converted_w(path, window), expected_w(values, window), err_msg=path.name)
        assert "Spacing: 0.5 1.25 2\n" in info(path), path.name


def test_nrrd_axes_as_the_header_names_them(tmp_path):
    narrow = ramp(np.uint8, (5, 4, 3))
    nrrd(tmp_path / "narrow.nrrd", "type: uchar\ndimension: 3\nsizes: 3 4 5\nkinds: domain domain domain\n"
         "encoding: raw\n", narrow.tobytes())
    # Two values per voxel, side by side, and three time points after the grid.
    both = ramp(np.uint8, (3, 7, 10, 12, 2))
    nrrd(tmp_path / "5d.nrrd", "type: uchar\ndimension: 5\nsizes: 2 12 10 7 3\nkinds: vector domain domain domain time\n"
         "space: left-posterior-superior\nspace directions: none (0.5,0,0) (0,1.25,0) (0,0,2) none\n"
         "encoding: raw\n", both.tobytes())
    assert info(tmp_path / "5d.nrrd").endswith("Time points: 3\nChannels: 2\nVoxel type: u8\nSpacing: 0.5 1.25 2\n"
                                               f"Orientation: LPS\nValue range: 0 .. {both.max()}\n")
    window = (0.0, 255.0)
    np.testing.assert_array_equal(converted_w(tmp_path / "narrow.nrrd", window), expected_w(narrow, window))
    np.testing.assert_array_equal(converted_w(tmp_path / "5d.nrrd", window, "--frame", 2, "--channel", 1),
                                  expected_w(both[2, ..., 1], window))


def test_metaimage_compressed_with_channels_and_time_points(tmp_path):
    values = ramp(np.uint16, (2, 7, 10, 12, 3))  # time points, z, y, x, channels
    header = ("ObjectType = Image\nNDims = 4\nDimSize = 12 10 7 2\nElementNumberOfChannels = 3\n"
              "ElementSpacing = 0.5 1.25 2 1\nElementType = MET_USHORT\nBinaryDataByteOrderMSB = True\n")
    big = values.astype(">u2").tobytes()
    (tmp_path / "v.mha").write_bytes((header + "CompressedData = True\nElementDataFile = LOCAL\n").encode()
                                     + zlib.compress(big))
    (tmp_path / "v.raw").write_bytes(big)
    (tmp_path / "v.mhd").write_bytes((header + "ElementDataFile = v.raw\n").encode())
    window = (0.0, 2000.0)
    for name in ("v.mha", "v.mhd"):
        np.testing.assert_array_equal(converted_w(tmp_path / name, window, "--frame", 1, "--channel", 2),
                                      expected_w(values[1, ..., 2], window), err_msg=name)


NIBABEL_DATA = pathlib.Path(nibabel.__file__).parent / "tests" / "data"
SHIPPED_NIFTI = ["example4d.nii.gz", "example_nifti2.nii.gz", "anatomical.nii", "functional.nii"]


@pytest.mark.parametrize("name", SHIPPED_NIFTI)
def test_nibabels_own_files(tmp_path, name):
    path = NIBABEL_DATA / name
    if not path.exists():
        pytest.skip(f"this nibabel ships no {name}")
    image = nibabel.load(str(path))
    data = np.asarray(image.get_fdata())
    frames = data.shape[3] if data.ndim > 3 else 1
    left_handed = np.linalg.det(image.affine[:3, :3]) < 0
    window = (float(data.min()), float(data.max()) + 1)
    for frame in sorted({0, frames - 1}):
        expected = zyx(data[..., frame] if data.ndim > 3 else data)
        options = ("--frame", frame) if frames > 1 else ()
        np.testing.assert_array_equal(converted_w(path, window, *options),
                                      expected_w(expected[::-1] if left_handed else expected, window))


def dicom_file(path, pixels, position, series="1.2.826.0.1.9", slope=1, intercept=0, spacing=None):
    """A CT slice (or frames, when pixels is 3D) written by pydicom."""
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.SeriesInstanceUID, ds.StudyInstanceUID = "CT", series, "1.2.826.0.1.8"
    ds.Rows, ds.Columns = pixels.shape[-2:]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.PixelSpacing = [0.5, 0.75]  # between rows, between columns
    ds.ImagePositionPatient = list(position)
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
    if pixels.ndim == 3:
        ds.NumberOfFrames, ds.SpacingBetweenSlices = len(pixels), spacing
    ds.PixelData = pixels.astype("<i2").tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(str(path), write_like_original=False)


def dicom_series(folder, depth=6, positions=None, series="1.2.826.0.1.9", sideways=0):
    """Slices of a series at the positions along z (2.5 apart by default),
    each moved sideways along x by that much more than the one before (a
    gantry tilt), named so that their names' order is not theirs."""
    folder.mkdir(exist_ok=True)
    pixels = ramp(np.int16, (depth, 10, 12))
    for z, at in enumerate(positions or [10 + 2.5 * z for z in range(depth)]):
        dicom_file(folder / f"{series}-{(z * 5) % depth}.dcm", pixels[z], (-3 + sideways * z, 4, at), series, 2, -1024)
    return pixels


def undecodable(path):
    """The DICOM file with its frames put in a transfer syntax that GDCM
    cannot decode (MPEG-2), their bytes meaningless."""
    pydicom = pytest.importorskip("pydicom")
    from pydicom.encaps import encapsulate
    ds = pydicom.dcmread(str(path))
    frames = int(getattr(ds, "NumberOfFrames", 1))
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.100"
    ds.PixelData = encapsulate([bytes(64)] * frames)
    ds["PixelData"].VR, ds["PixelData"].is_undefined_length = "OB", True
    ds.save_as(str(path), write_like_original=False)


def pydicom_volume(folder):
    """The series as pydicom reads it: slices sorted along their normal, rescaled."""
    pydicom = pytest.importorskip("pydicom")
    from pydicom.pixel_data_handlers.util import apply_modality_lut
    slices = sorted((pydicom.dcmread(str(p)) for p in folder.iterdir()), key=lambda ds: float(ds.ImagePositionPatient[2]))
    return np.stack([apply_modality_lut(ds.pixel_array, ds) for ds in slices])


def test_dicom_series_as_pydicom_reads_it(tmp_path):
    dicom_series(tmp_path / "series")
    assert info(tmp_path / "series") == (f"File: {tmp_path / 'series'}\nFormat: DICOM series\nSize: 12 x 10 x 6\n"
                                         "Voxel type: f32 (i16 in the file, scaled: 2 * v - 1024)\n"
                                         f"Spacing: 0.75 0.5 2.5 mm\nOrientation: LPS\nValue range: -1024 .. 2968\n")
    window = (-1024.0, 3000.0)
    np.testing.assert_array_equal(converted_w(tmp_path / "series", window),
                                  expected_w(pydicom_volume(tmp_path / "series"), window))


def test_multi_frame_dicom(tmp_path):
    pixels = ramp(np.int16)
    dicom_file(tmp_path / "frames.dcm", pixels, (0, 0, 0), spacing=2.5)
    assert "Spacing: 0.75 0.5 2.5 mm\n" in info(tmp_path / "frames.dcm")
    window = (0.0, 2000.0)
    np.testing.assert_array_equal(converted_w(tmp_path / "frames.dcm", window), expected_w(pixels, window))


def test_unusable_dicom_folders_are_refused_with_one_line(tmp_path):
    dicom_series(tmp_path / "two", series="1.2.826.0.1.9")
    dicom_series(tmp_path / "two", depth=3, series="1.2.826.0.1.10")
    dicom_series(tmp_path / "gap", positions=[0, 2.5, 5, 10, 12.5])
    dicom_series(tmp_path / "uneven", positions=[0, 2.5, 5, 8, 10])
    dicom_series(tmp_path / "tilted", sideways=0.5)
    dicom_file(tmp_path / "one.dcm", ramp(np.int16)[0], (0, 0, 0))
    dicom_file(tmp_path / "mpeg.dcm", ramp(np.int16), (0, 0, 0), spacing=2.5)
    undecodable(tmp_path / "mpeg.dcm")
    cases = [
        ("two", "two holds 2 DICOM series: 1.2.826.0.1.10 (3 files), 1.2.826.0.1.9 (6 files); choose one with "
                "--series UID"),
        ("gap", "cannot read gap: its slices are not all there (a gap of 5 after 1.2.826.0.1.9-4.dcm, 2.5 elsewhere)"),
        ("uneven", "cannot read uneven: its slices are spaced unevenly (3 after 1.2.826.0.1.9-4.dcm, 2.5 elsewhere)"),
        ("tilted", "cannot read tilted: its slices are tilted against their normal (a gantry tilt), which brickvis "
                   "does not read"),
        ("one.dcm", "one.dcm is one DICOM slice of 12 x 10 pixels of i16, not a volume: give the folder of its series"),
        ("mpeg.dcm", "cannot read mpeg.dcm: its pixels are in a transfer syntax (1.2.840.10008.1.2.4.100) this build of "
                     "GDCM cannot decode"),
    ]
    for name, line in cases:
        run = brickvis_run("convert", name, "out.datavolume.brk", cwd=tmp_path)
        assert (run.returncode, run.stderr) == (1, f"brickvis: {line}\n"), name
    window = (-1024.0, 3000.0)
    chosen = converted_w(tmp_path / "two", window, "--series", "1.2.826.0.1.10")
    assert chosen.shape == (3, 10, 12)
