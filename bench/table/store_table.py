"""The OME-Zarr rows of the benchmark table: every figure in fresh
processes, interleaved in a new random order each round, medians and spread,
as ratios to a baseline where there is an honest one.

    store_table.py [--build DIR] [--rounds N] [--large]

  size     the store of the dense u8 bench volume (every level, blosc lz4 +
           shuffle) against level 0's voxels compressed whole by the same
           codec (numcodecs' blosc, in this process), and against its brick pair
  convert  `brickvis convert` raw -> OME-Zarr of a u16 volume against
           bench/python/dask_store.py (python3-dask + python3-zarr writing the
           same levels, chunks and codec), and against `cat IN > /dev/null`
           then `cp -r` of the store brickvis wrote (reading the input and
           writing the store's bytes plainly)
  mpi N    the same convert under `mpirun -n N` against `mpirun -n 1`; convert
           has no thread option, so every rank runs one thread per core
  info     `brickvis info` of the u16 store against `brickvis --version`
           (the process's own start)
  slice    a 64^3 slice out of the middle of level 0 in Python (open and
           slice, bench/python/slice_time.py) against python3-zarr's
  The default sizes are a 256^3 phantom and a 512 x 512 x 256 u16 volume;
  --large takes 1024^3 and 1024 x 1024 x 512. Files are on /dev/shm (the
  warm page cache).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from table import PYTHON, ROOT, Measurements, exit_with, remove, run, run_recorded  # noqa: E402

MPI_RANKS = (1, 2, 4)
MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def u16_volume(path, width, height, depth):
    """A smooth ramp with noise, written a layer at a time: compressible as a
    scan is, not as a constant is."""
    import numpy as np
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:height, 0:width]
    with open(path, "wb") as out:
        for z in range(depth):
            layer = 20000 + 10000 * np.sin((x + 2 * y + 3 * z) / 97.0) + rng.normal(0, 200, (height, width))
            out.write(layer.astype("<u2").tobytes())


def size_figures(build, scratch, edge):
    """Bytes of the dense phantom's store, of level 0 compressed whole and of its pair."""
    import numcodecs
    import numpy as np
    brickvis = os.path.join(build, "brickvis")
    raw = os.path.join(scratch, "dense.raw")
    store, pair = os.path.join(scratch, "dense.ome.zarr"), os.path.join(scratch, "dense.datavolume.brk")
    run([os.path.join(build, "bench", "tools", "bench_volume_maker"), "dense", str(edge), raw])
    size = "x".join(3 * [str(edge)])
    run([brickvis, "convert", raw, "--size", size, "--type", "u8", store])
    run([brickvis, "convert", raw, "--size", size, "--type", "u8", "--range", "0:255", pair])
    whole = len(numcodecs.Blosc("lz4", 5, numcodecs.Blosc.SHUFFLE).encode(np.fromfile(raw, dtype=np.uint8)))
    figures = (folder_bytes(store), whole, os.path.getsize(pair) + os.path.getsize(pair[:-4] + ".xml"))
    remove(raw, store, pair, pair[:-4] + ".xml")
    return figures


def with_mpi(brickvis):
    linked = subprocess.run(["ldd", brickvis], capture_output=True, text=True).stdout
    return shutil.which("mpirun") is not None and "libmpi" in linked


def timed_trials(build, scratch, shape, results):
    brickvis = os.path.join(build, "brickvis")
    raw = os.path.join(scratch, "v16.raw")
    out, kept = os.path.join(scratch, "out.ome.zarr"), os.path.join(scratch, "kept.ome.zarr")
    u16_volume(raw, *shape)
    convert = [brickvis, "convert", raw, "--size", "x".join(map(str, shape)), "--type", "u16"]
    run(convert + [kept])

    def timed(row, what, argv):
        def trial():
            remove(out)
            results.add(row, "", what, run(argv).wall)
        return trial

    trials = [timed("convert", "ms", convert + [out]),
              timed("convert", "peer", [PYTHON, os.path.join(ROOT, "bench", "python", "dask_store.py"), raw,
                                        "x".join(map(str, shape)), out]),
              timed("convert", "plain", ["sh", "-c", 'cat "$0" > /dev/null && cp -r "$1" "$2"', raw, kept, out]),
              timed("info", "ms", [brickvis, "info", kept]),
              timed("info", "base", [brickvis, "--version"])]
    if with_mpi(brickvis):
        trials += [timed("mpi %d" % n, "ms", MPIRUN + ["-n", str(n)] + convert + [out]) for n in MPI_RANKS]

    def slice_call(reader):
        def trial():
            out_text = subprocess.run([PYTHON, os.path.join(ROOT, "bench", "python", "slice_time.py"), build, kept,
                                       reader], capture_output=True, text=True, check=True).stdout
            results.add("slice", "", "ms" if reader == "brickvis" else "base", float(out_text))
        return trial

    trials += [slice_call("brickvis"), slice_call("zarr")]
    return trials, lambda: remove(raw, out, kept)


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def ratio_text(results, row, what, base_row, base):
    ours, theirs = results.get(row, "", what), results.get(base_row, "", base)
    return spread([a / b for a, b in zip(ours, theirs)]) if ours and theirs else "-"


def print_table(results, sizes, edge, shape, rounds):
    store, whole, pair = sizes
    print()
    print("OME-Zarr rows: %d rounds, fresh processes in a new random order each round; times are medians" % rounds)
    print("[min-max] in ms, ratio = brickvis / baseline within a round. %d CPUs; files on /dev/shm." % os.cpu_count())
    print("Load average (1 min) %.1f at the end." % os.getloadavg()[0])
    print()
    print("size     dense %d^3 u8: store %.1f MB; / level 0 compressed whole %.3f; / brick pair (%.1f MB) %.4f"
          % (edge, store / 1e6, store / whole, pair / 1e6, store / pair))
    volume = "%d x %d x %d u16" % shape
    lines = [("convert", volume, "ms", "dask+zarr peer", "convert", "peer"),
             ("", "", None, "cat input + cp -r store", "convert", "plain")]
    lines += [("mpi %d" % n, volume, "ms", "mpirun -n 1", "mpi 1", "ms") for n in MPI_RANKS]
    lines += [("info", "its store", "ms", "brickvis --version", "info", "base"),
              ("slice", "64^3 of level 0", "ms", "python3-zarr's slice", "slice", "base")]
    print("%-8s %-20s %-26s %-24s %-26s %s" % ("row", "volume", "brickvis ms", "baseline", "baseline ms", "ratio"))
    for row, name, what, base_name, base_row, base in lines:
        key = row or "convert"
        ours = results.get(key, "", "ms")
        if not ours:
            continue
        theirs = results.get(base_row, "", base)
        print("%-8s %-20s %-26s %-24s %-26s %s" % (
            row, name, spread(ours, 1e3) if row else "", base_name, spread(theirs, 1e3) if theirs else "-",
            ratio_text(results, key, "ms", base_row, base)))
    if not results.get("mpi 1", "", "ms"):
        print("mpi: left out (brickvis built without MPI, or no mpirun)")
    print("mpi: one machine only; a second one would add its cores and its own reads and writes, with the slabs")
    print("     crossing the network to the shared folder (not measured here)")


def main():
    parser = argparse.ArgumentParser(description="the OME-Zarr rows of brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large", action="store_true", help="1024^3 and 1024 x 1024 x 512 instead")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    edge, shape = (1024, (1024, 1024, 512)) if args.large else (256, (512, 512, 256))
    scratch = tempfile.mkdtemp(prefix="brickvis-store-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    results = Measurements()
    try:
        print("store rows: sizes", file=sys.stderr, flush=True)
        sizes = size_figures(build, scratch, edge)
        trials, clean = timed_trials(build, scratch, shape, results)
        run_recorded(trials, args.rounds, "store", results)
        clean()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print_table(results, sizes, edge, shape, args.rounds)
    return 0


if __name__ == "__main__":
    exit_with(main, "store_table.py")
