"""The store library held against other Zarr implementations, through the
build's tests/store/store_tool: stores python3-zarr writes (each codec, both
dimension separators, fill values and missing chunks, five axes, every type in
either byte order) read by ours voxel for voxel; our NGFF 0.4 stores read by
python3-zarr and Dask, every level; our 0.5 stores, sharded or not, read chunk
for chunk by zarrita, an independent Zarr v3 reader from the npm registry,
installed into the build folder from the lockfile in tests/store/zarrita.
Each level is also held against the mean of the blocks below it, worked out
here with numpy."""
import json
import pathlib
import shutil
import subprocess

import dask.array
import numcodecs
import numpy as np
import pytest
import zarr

from conftest import BUILD

SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent
TOOL = BUILD / "tests" / "store" / "store_tool"

COMPRESSORS = {
    "blosc-lz4-shuffle": numcodecs.Blosc("lz4", 5, numcodecs.Blosc.SHUFFLE),
    "blosc-zstd-bitshuffle": numcodecs.Blosc("zstd", 3, numcodecs.Blosc.BITSHUFFLE),
    "blosc-zlib-noshuffle": numcodecs.Blosc("zlib", 1, numcodecs.Blosc.NOSHUFFLE),
    "zstd": numcodecs.Zstd(3),
    "gzip": numcodecs.GZip(5),
    "zlib": numcodecs.Zlib(1),
    "none": None,
}

# Our type names and numpy's.
TYPES = {"uint8": "u1", "int8": "i1", "uint16": "u2", "int16": "i2", "uint32": "u4", "int32": "i4",
         "uint64": "u8", "int64": "i8", "float16": "f2", "float32": "f4", "float64": "f8"}


def tool(*args):
    result = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, f"store_tool {' '.join(map(str, args))} failed:\n{result.stderr}"
    return result.stdout


def describe(store):
    return json.loads(tool("describe", store))


def read_level(store, level, tmp_path):
    """A level as our reader reads it: t, c, z, y, x with the axes the store has."""
    description = describe(store)
    shape = description["levels"][level]["shape"]
    out = tmp_path / f"level{level}.raw"
    tool("read", store, level, out)
    present = [i for i, axis in enumerate("tczyx") if axis in [a[0] for a in description["axes"]]]
    dtype = np.dtype(TYPES[description["type"]])
    return np.fromfile(out, dtype=dtype).reshape([shape[i] for i in present])


def pattern(shape, dtype, seed=0):
    """Values that differ from voxel to voxel and span the type's range."""
    dtype = np.dtype(dtype)
    rng = np.random.default_rng(seed)
    if dtype.kind == "f":
        return (rng.standard_normal(shape) * 100).astype(dtype)
    info = np.iinfo(dtype)
    low, high = max(info.min, -(2**40)), min(info.max, 2**40)
    return rng.integers(low, high, size=shape, endpoint=True, dtype=np.int64 if dtype.kind == "i" else np.uint64
                        ).astype(dtype)


def halved(a, labels):
    """The level above a z, y, x volume: the mean of each block of up to 2 x 2 x 2
    voxels, integers rounded to the nearest with halves away from zero; for
    labels each block's first voxel."""
    if labels:
        return a[::2, ::2, ::2].copy()
    out = tuple((n + 1) // 2 for n in a.shape)
    total, count = np.zeros(out), np.zeros(out)
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                part = a[dz::2, dy::2, dx::2].astype(np.float64)
                total[:part.shape[0], :part.shape[1], :part.shape[2]] += part
                count[:part.shape[0], :part.shape[1], :part.shape[2]] += 1
    mean = total / count
    if a.dtype.kind in "iu":
        mean = np.where(mean >= 0, np.floor(mean + 0.5), np.ceil(mean - 0.5))
    return mean.astype(a.dtype)


def pyramid(a, chunks):
    """Every level, until the coarsest fits in one chunk."""
    levels = [a]
    labels = a.dtype.kind in "iu" and a.dtype.itemsize == 8
    while any(n > c for n, c in zip(levels[-1].shape, chunks)):
        levels.append(halved(levels[-1], labels))
    return levels


def write_ours(store, volume, tmp_path, *options, chunks=(4, 8, 8)):
    raw = tmp_path / "volume.raw"
    volume.astype(volume.dtype.newbyteorder("=")).tofile(raw)
    type_name = next(name for name, code in TYPES.items() if np.dtype(code) == volume.dtype.newbyteorder("="))
    tool("write", store, raw, "--type", type_name, "--shape", "1,1," + ",".join(map(str, volume.shape)),
         "--chunks", ",".join(map(str, chunks)), *options)
    return pyramid(volume, chunks)


def multiscales(axes, count):
    """NGFF 0.4 multiscales of count levels, each halving the space axes."""
    return [{
        "version": "0.4",
        "axes": [{"name": a, "type": {"t": "time", "c": "channel"}.get(a, "space")} for a in axes],
        "datasets": [{"path": str(i), "coordinateTransformations": [
            {"type": "scale", "scale": [2.0**i if a in "zyx" else 1.0 for a in axes]}]} for i in range(count)],
    }]


def write_python_zarr(store, levels, axes, chunks, compressor, separator):
    group = zarr.open_group(str(store), mode="w")
    for i, level in enumerate(levels):
        group.create_dataset(str(i), data=level, chunks=chunks, compressor=compressor, dimension_separator=separator)
    group.attrs["multiscales"] = multiscales(axes, len(levels))


# ---- stores python3-zarr writes, read by ours ----

@pytest.mark.parametrize("separator", [".", "/"])
@pytest.mark.parametrize("compressor", COMPRESSORS)
def test_reads_every_codec_and_separator_python_zarr_writes(tmp_path, compressor, separator):
    volume = pattern((9, 10, 11), "u2")
    levels = [volume, volume[::2, ::2, ::2]]
    store = tmp_path / "written.ome.zarr"
    write_python_zarr(store, levels, "zyx", (4, 4, 4), COMPRESSORS[compressor], separator)
    description = describe(store)
    assert description["version"] == "0.4"
    assert [level["scale"][2:] for level in description["levels"]] == [[1, 1, 1], [2, 2, 2]]
    for i, level in enumerate(levels):
        np.testing.assert_array_equal(read_level(store, i, tmp_path), level)


@pytest.mark.parametrize("dtype,fill_value", [("f4", np.nan), ("i2", -5), ("u1", 7), (">f8", -np.inf)])
def test_reads_missing_chunks_as_the_fill_value(tmp_path, dtype, fill_value):
    store = tmp_path / "sparse.ome.zarr"
    group = zarr.open_group(str(store), mode="w")
    array = group.create_dataset("0", shape=(8, 8, 8), chunks=(4, 4, 4), dtype=dtype, fill_value=fill_value,
                                 compressor=COMPRESSORS["zstd"], dimension_separator="/")
    array[0:4, 0:4, :] = pattern((4, 4, 8), dtype)
    group.attrs["multiscales"] = multiscales("zyx", 1)
    assert not (store / "0" / "1" / "1" / "1").exists()
    np.testing.assert_array_equal(read_level(store, 0, tmp_path), array[...])


@pytest.mark.parametrize("dtype", ["u1", "i1", "<u2", ">i2", "<u4", ">i4", "<u8", ">i8", "<f2", ">f4", "<f8"])
def test_reads_five_axes_of_every_type_in_either_byte_order(tmp_path, dtype):
    volume = pattern((2, 3, 4, 5, 6), dtype)
    store = tmp_path / "series.ome.zarr"
    write_python_zarr(store, [volume], "tczyx", (1, 2, 3, 4, 5), COMPRESSORS["blosc-lz4-shuffle"], "/")
    description = describe(store)
    assert [axis[0] for axis in description["axes"]] == list("tczyx")
    assert description["levels"][0]["shape"] == [2, 3, 4, 5, 6]
    np.testing.assert_array_equal(read_level(store, 0, tmp_path), volume)


# ---- our NGFF 0.4 stores, read by python3-zarr and Dask ----

OURS_V2 = [
    ("u1", ["--compression", "blosc-lz4-shuffle"]),
    ("i2", ["--compression", "zstd", "--separator", "."]),
    ("u2", ["--compression", "zlib", "--big-endian"]),
    ("i4", ["--compression", "blosc-zstd-bitshuffle"]),
    ("f4", ["--compression", "gzip"]),
    ("f8", ["--compression", "none", "--big-endian"]),
    ("u8", ["--compression", "blosc-lz4-shuffle"]),
]


@pytest.mark.parametrize("dtype,options", OURS_V2, ids=[f"{d}-{'-'.join(o).replace('--', '')}" for d, o in OURS_V2])
def test_python_zarr_and_dask_read_every_level_of_our_stores(tmp_path, dtype, options):
    store = tmp_path / "ours.ome.zarr"
    levels = write_ours(store, pattern((13, 21, 17), dtype), tmp_path, *options)
    assert len(levels) == 3
    group = zarr.open_group(str(store), mode="r")
    multiscale = group.attrs["multiscales"][0]
    assert [d["path"] for d in multiscale["datasets"]] == ["0", "1", "2"]
    assert [d["coordinateTransformations"][0]["scale"] for d in multiscale["datasets"]] == [[1, 1, 1], [2, 2, 2],
                                                                                               [4, 4, 4]]
    for i, expected in enumerate(levels):
        np.testing.assert_array_equal(group[str(i)][...], expected, err_msg=f"level {i} by python3-zarr")
        np.testing.assert_array_equal(dask.array.from_zarr(str(store / str(i))).compute(), expected,
                                      err_msg=f"level {i} by Dask")


# ---- our NGFF 0.5 stores, read by zarrita ----

@pytest.fixture(scope="session")
def zarrita():
    """zarrita installed from the lockfile into the build folder, with the
    script that reads a level chunk by chunk."""
    if not shutil.which("node") or not shutil.which("npm"):
        pytest.skip("node and npm are not installed (./run installs them)")
    folder = BUILD / "zarrita"
    folder.mkdir(exist_ok=True)
    for name in ("package.json", "package-lock.json", "read_store.mjs"):
        shutil.copyfile(SOURCE / "tests" / "store" / "zarrita" / name, folder / name)
    if not (folder / "node_modules" / "zarrita").exists():
        result = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--ignore-scripts"], cwd=folder,
                                capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, f"npm ci failed:\n{result.stderr}"
    return folder / "read_store.mjs"


OURS_V3 = [
    ("u2", ["--compression", "blosc-lz4-shuffle", "--shards", "2,2,2"]),
    ("f4", ["--compression", "zstd", "--shards", "2,1,2", "--index-at-start"]),
    ("i1", ["--compression", "gzip", "--shards", "1,2,2"]),
    ("f8", ["--compression", "none", "--shards", "2,2,2", "--index-at-start", "--big-endian"]),
    ("i4", ["--compression", "blosc-zstd-bitshuffle", "--big-endian"]),
]


@pytest.mark.parametrize("dtype,options", OURS_V3, ids=[f"{d}-{'-'.join(o).replace('--', '')}" for d, o in OURS_V3])
def test_zarrita_reads_every_level_of_our_v3_stores_chunk_for_chunk(tmp_path, zarrita, dtype, options):
    store = tmp_path / "ours.ome.zarr"
    levels = write_ours(store, pattern((13, 21, 17), dtype), tmp_path, "--format", "3", *options)
    for i, expected in enumerate(levels):
        out = tmp_path / f"zarrita{i}.raw"
        result = subprocess.run(["node", str(zarrita), str(store), str(i), str(out)], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        facts = json.loads(result.stdout)
        assert facts["shape"] == list(expected.shape)
        assert facts["attributes"]["ome"]["version"] == "0.5"
        assert len(facts["attributes"]["ome"]["multiscales"][0]["datasets"]) == len(levels)
        read = np.fromfile(out, dtype=np.dtype(dtype).newbyteorder("<")).reshape(expected.shape)
        np.testing.assert_array_equal(read, expected, err_msg=f"level {i}")
