"""OME-Zarr stores through brickvis: convert's stores read by python3-zarr
voxel for voxel, with each compression, from raw and NRRD files; the
module's open (lazy levels sliced as numpy slices) and write_ome_zarr
against python3-zarr; and convert
under mpirun, several processes writing the bytes one process writes."""
import shutil
import subprocess

import numpy as np
import pytest
import zarr

import brickvis
from conftest import PROGRAM, run_brickvis

COMPRESSIONS = ["none", "blosc-lz4", "blosc-zstd", "zstd", "gzip"]


def ramp(shape, dtype, seed=3):
    rng = np.random.default_rng(seed)
    return (rng.random(shape) * 1000 - (0 if np.dtype(dtype).kind == "u" else 500)).astype(dtype)


def write_nrrd(path, values, spacing, fields=""):
    depth, height, width = values.shape
    header = (f"NRRD0004\ntype: short\ndimension: 3\nsizes: {width} {height} {depth}\n"
              f"spacings: {' '.join(map(str, spacing))}\n{fields}encoding: raw\nendian: little\n\n")
    path.write_bytes(header.encode() + values.astype("<i2").tobytes())


def level_means(values):
    """The next level as the writer makes it: means of 2 x 2 x 2 blocks."""
    d, h, w = values.shape
    padded = np.pad(values.astype(np.float64), [(0, d % 2), (0, h % 2), (0, w % 2)], mode="edge")
    return padded.reshape(padded.shape[0] // 2, 2, padded.shape[1] // 2, 2, padded.shape[2] // 2, 2).mean(axis=(1, 3, 5))


@pytest.mark.parametrize("compression", COMPRESSIONS)
def test_a_raw_file_converts_to_a_store_zarr_reads(tmp_path, compression):
    values = ramp((11, 13, 17), np.uint16)
    raw = tmp_path / "v.raw"
    raw.write_bytes(values.astype("<u2").tobytes())
    store = tmp_path / "v.ome.zarr"
    run_brickvis("convert", raw, "--size", "17x13x11", "--type", "u16", "--chunks", "8,8,4",
                 "--compression", compression, "--scale", "0.25,0.5,2", store)
    group = zarr.open(str(store), mode="r")
    np.testing.assert_array_equal(group["0"][:], values)
    assert group["0"].dtype == np.uint16 and group["0"].chunks == (4, 8, 8)
    multiscale = group.attrs["multiscales"][0]
    assert [a["name"] for a in multiscale["axes"]] == ["z", "y", "x"]
    assert multiscale["datasets"][0]["coordinateTransformations"][0]["scale"] == [2, 0.5, 0.25]
    assert group.attrs["omero"]["channels"][0]["window"]["start"] == values.min()
    assert group.attrs["omero"]["channels"][0]["window"]["end"] == values.max()


def test_an_nrrd_file_converts_with_its_spacing(tmp_path):
    values = ramp((9, 10, 12), np.int16)
    write_nrrd(tmp_path / "v.nrrd", values, (0.5, 0.75, 3))
    run_brickvis("convert", tmp_path / "v.nrrd", "--chunks", "4,4,4", tmp_path / "v.ome.zarr")
    group = zarr.open(str(tmp_path / "v.ome.zarr"), mode="r")
    np.testing.assert_array_equal(group["0"][:], values)
    datasets = group.attrs["multiscales"][0]["datasets"]
    assert datasets[0]["coordinateTransformations"][0]["scale"] == [3, 0.75, 0.5]
    assert len(datasets) > 1


def write_nifti(path, values, units, version=1):
    nibabel = pytest.importorskip("nibabel")
    image = (nibabel.Nifti1Image if version == 1 else nibabel.Nifti2Image)(values.transpose(2, 1, 0), np.eye(4))
    image.header.set_xyzt_units(units, "sec")
    nibabel.save(image, str(path))


def write_spaced_nrrd(path, values, fields):
    write_nrrd(path, values, (1, 1, 1), fields)


def write_directed_nhdr(path, values, units):
    """A detached NRRD header whose space directions give the spacing."""
    depth, height, width = values.shape
    path.write_text(f"NRRD0004\ntype: short\ndimension: 3\nsizes: {width} {height} {depth}\nspace: 3D-right-handed\n"
                    f"space directions: (0.5,0,0) (0,0.5,0) (0,0,2)\nspace units: {units}\n"
                    f"encoding: raw\nendian: little\ndata file: {path.stem}.raw\n\n")
    path.with_suffix(".raw").write_bytes(values.astype("<i2").tobytes())


# (case, file name, how it is written, the unit its store's axes get)
UNIT_CASES = [
    ("nrrd units", "u.nrrd", lambda p, v: write_spaced_nrrd(p, v, 'units: "mm" "mm" "mm"\n'), "millimeter"),
    ("nrrd micron", "u.nrrd", lambda p, v: write_spaced_nrrd(p, v, 'units: "um" "micron" "Micrometre"\n'), "micrometer"),
    ("nrrd mixed", "u.nrrd", lambda p, v: write_spaced_nrrd(p, v, 'units: "mm" "mm" "um"\n'), ""),
    ("nrrd unknown", "u.nrrd", lambda p, v: write_spaced_nrrd(p, v, 'units: "furlong" "furlong" "furlong"\n'), ""),
    ("nrrd space units", "u.nhdr", lambda p, v: write_directed_nhdr(p, v, '"cm" "cm" "cm"'), "centimeter"),
    ("nrrd none", "u.nrrd", lambda p, v: write_spaced_nrrd(p, v, ""), ""),
    ("nifti mm", "u.nii", lambda p, v: write_nifti(p, v, "mm"), "millimeter"),
    ("nifti micron", "u.nii", lambda p, v: write_nifti(p, v, "micron"), "micrometer"),
    ("nifti-2 meter", "u.nii", lambda p, v: write_nifti(p, v, "meter", version=2), "meter"),
    ("nifti unknown", "u.nii", lambda p, v: write_nifti(p, v, "unknown"), ""),
    ("raw", "u.raw", lambda p, v: p.write_bytes(v.astype("<i2").tobytes()), ""),
]


@pytest.mark.parametrize("case,name,write,unit", UNIT_CASES, ids=[c[0] for c in UNIT_CASES])
def test_a_convert_writes_the_unit_of_its_input(tmp_path, case, name, write, unit):
    values = ramp((9, 10, 12), np.int16)
    write(tmp_path / name, values)
    raw = ["--size", "12x10x9", "--type", "i16"] if name.endswith(".raw") else []
    run_brickvis("convert", tmp_path / name, *raw, "--chunks", "4,4,4", tmp_path / "u.ome.zarr")
    axes = zarr.open(str(tmp_path / "u.ome.zarr"), mode="r").attrs["multiscales"][0]["axes"]
    assert [a.get("unit", "") for a in axes] == 3 * [unit]
    assert brickvis.open(tmp_path / "u.ome.zarr").units == 3 * [unit]
    told = f" (space, {unit})" if unit else " (space)"
    assert f"Axes: z{told} y{told} x{told}\n" in run_brickvis("info", tmp_path / "u.ome.zarr")
    if not name.endswith(".raw"):
        symbol = {"millimeter": "mm", "micrometer": "\u00b5m", "centimeter": "cm", "meter": "m"}.get(unit)
        assert f"Spacing: {'0.5 0.5 2' if case == 'nrrd space units' else '1 1 1'}{' ' + symbol if unit else ''}\n" \
            in run_brickvis("info", tmp_path / name)
    # A store converted again keeps the unit.
    run_brickvis("convert", tmp_path / "u.ome.zarr", tmp_path / "again.ome.zarr")
    assert brickvis.open(tmp_path / "again.ome.zarr").units == 3 * [unit]


def test_a_store_converts_to_another_store(tmp_path):
    values = ramp((6, 7, 8), np.float32)
    brickvis.write_ome_zarr(tmp_path / "a.ome.zarr", values, version="0.5", chunks=(4, 4, 4))
    run_brickvis("convert", tmp_path / "a.ome.zarr", tmp_path / "b.ome.zarr")
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "b.ome.zarr/0"), mode="r")[:], values)


def zarr_image(path, values):
    """A store of one level as python3-zarr writes it, with NGFF 0.4 attributes."""
    group = zarr.open_group(str(path), mode="w")
    group.create_dataset("0", data=values, chunks=(4, 4, 4))
    group.attrs["multiscales"] = [{"version": "0.4", "axes": [{"name": a, "type": "space"} for a in "zyx"],
                                   "datasets": [{"path": "0", "coordinateTransformations":
                                                 [{"type": "scale", "scale": [1, 1, 1]}]}]}]


@pytest.mark.parametrize("dtype", [np.float16, np.int64, np.uint64])
def test_types_without_a_voxel_type_convert_through_their_window(tmp_path, dtype):
    values = ramp((5, 6, 7), dtype)
    zarr_image(tmp_path / "t.ome.zarr", values)
    out = run_brickvis("convert", tmp_path / "t.ome.zarr", tmp_path / "t.datavolume.brk")
    low, high = float(values.min()), float(values.max())
    assert "the data's range" in out
    w = brickvis.read(tmp_path / "t.datavolume.brk", quiet=True).values
    expected = np.clip((values.astype(np.float64) - low) / (high - low), 0, 1).astype(np.float32)
    np.testing.assert_array_equal(w, expected)


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.uint32, np.int64, np.uint64, np.float32, np.float64])
def test_write_ome_zarr_writes_what_zarr_and_open_read(tmp_path, dtype):
    values = ramp((2, 9, 10, 11), dtype)
    path = tmp_path / "w.ome.zarr"
    brickvis.write_ome_zarr(path, values, scale=(0.5, 1, 2), chunks=(4, 4, 4), compression="zstd")
    group = zarr.open(str(path), mode="r")
    np.testing.assert_array_equal(group["0"][:], values)
    assert [a["name"] for a in group.attrs["multiscales"][0]["axes"]] == ["c", "z", "y", "x"]
    store = brickvis.open(path)
    assert store.axes == "czyx" and store.dtype == np.dtype(dtype) and len(store) == len(store.levels) == 3
    level = store[0]
    assert (level.shape, level.ndim, level.dtype) == ((2, 9, 10, 11), 4, np.dtype(dtype))
    assert store.scale(0) == level.scale == [1, 2, 1, 0.5] and store.scale(1) == store.levels[1].scale == [1, 4, 2, 1]
    assert store.units == ["", "", "", ""]
    np.testing.assert_array_equal(np.asarray(level), values)
    np.testing.assert_array_equal(np.asarray(store[1], dtype=np.float64), group["1"][:].astype(np.float64))


# Indices of several shapes for a (c, z, y, x) level: integers (negative from
# the end), slices with steps of either sign, ranges past the end or empty,
# and Ellipsis.
SLICES = [
    (slice(None),),
    (1, slice(2, 7), slice(3, 7), slice(4, 7)),
    (0, 3),
    (-1, -2, -3, -4),
    (Ellipsis, 5),
    (0, Ellipsis, slice(None, None, 3)),
    (slice(None), slice(1, None, 2), slice(None, None, -1), slice(8, 1, -3)),
    (Ellipsis,),
    (1, slice(-5, -1), Ellipsis),
    (slice(0, 100), slice(7, 3), 0),
    (0, slice(2, 50, 4), slice(-100, 100, 5), -1),
]


def test_levels_slice_as_zarr_slices_them_every_level(tmp_path):
    values = ramp((2, 19, 23, 21), np.int16)
    path = tmp_path / "s.ome.zarr"
    brickvis.write_ome_zarr(path, values, chunks=(4, 4, 4))
    group = zarr.open(str(path), mode="r")
    store = brickvis.open(path)
    assert len(store) == 4
    for i, level in enumerate(store.levels):
        expected = group[str(i)]
        assert level.shape == expected.shape
        whole = expected[...]
        for index in SLICES:
            # python3-zarr slices with positive steps only; numpy takes the others from its whole read.
            # An integer past a coarse level's end raises as numpy raises.
            negative = any(isinstance(item, slice) and (item.step or 1) < 0 for item in index)
            try:
                wanted = whole[index] if negative else expected[index]
            except IndexError:
                with pytest.raises(IndexError):
                    level[index]
                continue
            np.testing.assert_array_equal(level[index], wanted, err_msg=f"level {i}, index {index}")


def test_level_indices_that_numpy_refuses_raise(tmp_path):
    brickvis.write_ome_zarr(tmp_path / "i.ome.zarr", np.zeros((3, 4, 5), np.uint8))
    level = brickvis.open(tmp_path / "i.ome.zarr")[0]
    for index, error in [((3,), IndexError), ((0, -5), IndexError), ((0, 0, 0, 0), IndexError),
                         ((Ellipsis, 0, Ellipsis), IndexError), ((None,), IndexError), ((0.5,), TypeError),
                         ((slice(0, 2, 0),), ValueError)]:
        with pytest.raises(error):
            level[index]
    with pytest.raises(IndexError, match="no level 1"):
        brickvis.open(tmp_path / "i.ome.zarr")[1]


def test_the_levels_are_the_means_of_the_level_below(tmp_path):
    values = ramp((8, 12, 10), np.float64)
    brickvis.write_ome_zarr(tmp_path / "m.ome.zarr", values, chunks=(4, 4, 4))
    store = brickvis.open(tmp_path / "m.ome.zarr")
    np.testing.assert_allclose(store[1][...], level_means(values))


def test_store_mistakes_raise(tmp_path):
    with pytest.raises(OSError, match="missing.ome.zarr"):
        brickvis.open(tmp_path / "missing.ome.zarr")
    with pytest.raises(ValueError, match="dtype"):
        brickvis.write_ome_zarr(tmp_path / "c.ome.zarr", np.zeros((2, 2, 2), np.complex64))
    with pytest.raises(ValueError, match="dimensions"):
        brickvis.write_ome_zarr(tmp_path / "c.ome.zarr", np.zeros((2, 2)))
    with pytest.raises(ValueError, match="compression"):
        brickvis.write_ome_zarr(tmp_path / "c.ome.zarr", np.zeros((2, 2, 2)), compression="lzma")
    assert not list(tmp_path.glob(".brickvis-*"))


def built_with_mpi():
    if not shutil.which("mpirun"):
        return False
    return "libmpi" in subprocess.run(["ldd", str(PROGRAM)], capture_output=True, text=True).stdout


def without_file_times(ranges):
    """A chunk ranges file with the times of the chunk files it names set to 0."""
    kept = bytearray(ranges)
    for i in range(int.from_bytes(ranges[8:16], "little")):
        time = 16 + 40 * i + 32
        kept[time:time + 8] = bytes(8)
    return bytes(kept)


def tree(folder):
    """Every file under folder with its bytes, its chunk ranges without the
    times of the chunk files, which differ between any two writes."""
    files = {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}
    return {name: without_file_times(data) if name.startswith(".brickvis-ranges/") else data
            for name, data in files.items()}


@pytest.mark.skipif(not built_with_mpi(), reason="brickvis is built without MPI, or mpirun is missing")
@pytest.mark.parametrize("processes,layout", [
    (2, ["--chunks", "8,8,4"]),
    (3, ["--chunks", "16,8,2", "--compression", "zstd"]),
    (4, ["--ome-zarr", "0.5", "--chunks", "8,8,4", "--shards", "2,2,2"]),
])
def test_processes_under_mpirun_write_the_store_one_process_writes(tmp_path, processes, layout):
    values = ramp((150, 19, 23), np.uint16)
    raw = tmp_path / "v.raw"
    raw.write_bytes(values.astype("<u2").tobytes())
    convert = ["convert", raw, "--size", "23x19x150", "--type", "u16", *layout]
    run_brickvis(*convert, tmp_path / "one.ome.zarr")
    result = subprocess.run(["mpirun", "--allow-run-as-root", "--oversubscribe", "-n", str(processes), str(PROGRAM),
                             *map(str, convert), str(tmp_path / "many.ome.zarr")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("wrote ") == 1
    assert tree(tmp_path / "many.ome.zarr") == tree(tmp_path / "one.ome.zarr")
    assert not list(tmp_path.glob(".brickvis-*"))


@pytest.mark.skipif(not built_with_mpi(), reason="brickvis is built without MPI, or mpirun is missing")
@pytest.mark.parametrize("processes,damaged", [(2, "0/9/0/0"), (3, "0/0/0/0"), (3, "0/18/1/1")])
def test_a_process_that_fails_under_mpirun_fails_them_all_and_leaves_the_old_store(tmp_path, processes, damaged):
    values = ramp((150, 19, 23), np.uint16)
    brickvis.write_ome_zarr(tmp_path / "in.ome.zarr", values, chunks=(16, 16, 8))
    (tmp_path / "in.ome.zarr" / damaged).write_bytes(b"not blosc at all")
    raw = tmp_path / "old.raw"
    raw.write_bytes(values[:9].astype("<u2").tobytes())
    run_brickvis("convert", raw, "--size", "23x19x9", "--type", "u16", tmp_path / "out.ome.zarr")
    old = tree(tmp_path / "out.ome.zarr")
    result = subprocess.run(["mpirun", "--allow-run-as-root", "--oversubscribe", "-n", str(processes), str(PROGRAM),
                             "convert", str(tmp_path / "in.ome.zarr"), "--chunks", "8,8,4", str(tmp_path / "out.ome.zarr")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode != 0
    assert "wrote" not in result.stdout
    assert damaged.replace("/", "") in result.stderr.replace("/", ""), result.stderr
    assert tree(tmp_path / "out.ome.zarr") == old
    assert not list(tmp_path.glob(".brickvis-*"))
