"""The OME-Zarr store a user would script with python3-dask and python3-zarr:
a raw u16 volume written as NGFF 0.4 levels halving each axis by averaging
(rounded to the nearest) until the coarsest fits in one chunk, with the
chunks and codec brickvis convert writes by default (64^3, blosc zstd level 1
with byte shuffle), each level computed from the one written before it.

    dask_store.py IN.raw WxHxD OUT.ome.zarr
"""
import sys

import dask.array as da
import numcodecs
import numpy as np
import zarr

CHUNKS = (64, 64, 64)


def main():
    raw, size, out = sys.argv[1:4]
    width, height, depth = map(int, size.split("x"))
    voxels = np.memmap(raw, dtype="<u2", mode="r", shape=(depth, height, width))
    compressor = numcodecs.Blosc("zstd", 1, numcodecs.Blosc.SHUFFLE)
    group = zarr.open_group(out, mode="w")
    level = da.from_array(voxels, chunks=CHUNKS)
    count = 0
    while True:
        path = "%s/%d" % (out, count)
        level.rechunk(CHUNKS).to_zarr(path, compressor=compressor)
        count += 1
        written = da.from_zarr(path)
        if all(n <= c for n, c in zip(written.shape, CHUNKS)):
            break
        means = da.coarsen(np.mean, written.astype(np.float64), {0: 2, 1: 2, 2: 2}, trim_excess=True)
        level = np.floor(means + 0.5).astype(np.uint16)
    group.attrs["multiscales"] = [{
        "version": "0.4", "axes": [{"name": a, "type": "space"} for a in "zyx"],
        "datasets": [{"path": str(i), "coordinateTransformations": [{"type": "scale", "scale": [2.0**i] * 3}]}
                     for i in range(count)]}]


if __name__ == "__main__":
    main()
