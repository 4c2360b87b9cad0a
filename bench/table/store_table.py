"""The OME-Zarr rows of the benchmark table: every figure in fresh
processes, interleaved in a new random order each round, medians and spread,
as ratios to a baseline where there is an honest one, each beside a check
that the two outputs agree (hold the same voxels, or the same bytes).

    store_table.py [--build DIR] [--rounds N] [--large] [--scratch DIR]

  size     the store of the dense u8 bench volume (every level, convert's
           default codec) against level 0's voxels compressed whole by the
           same codec (numcodecs' blosc with the store's own settings, in this
           process), and against its brick pair;
           with --large the pair's size is computed from the format (bytes
           grow by one record per brick: a line through the pairs of the
           64^3 and 128^3 phantoms, checked on the 256^3 one) rather than
           writing 17 GB
  convert  `brickvis convert` raw -> OME-Zarr of a u16 volume against
           bench/python/dask_store.py (python3-dask + python3-zarr writing the
           same levels, chunks and codec), against `cat IN > /dev/null` then
           `cp -r` of the store brickvis wrote (reading the input and writing
           the store's bytes plainly), and against the same then `sync -f` of
           the copy (the store's bytes written and made durable, as convert
           makes its store before it takes the name)
  mpi N    the same convert under `mpirun -n N` against `mpirun -n 1`; each
           rank runs the cores / local ranks threads (convert's default), so
           ranks x threads = cores
  info     `brickvis info` of the u16 store against `brickvis --version`
           (the process's own start)
  slice    a 64^3 slice out of the middle of level 0 in Python (open and
           slice, bench/python/slice_time.py) against python3-zarr's
  The default sizes are a 256^3 phantom and a 512 x 512 x 256 u16 volume;
  --large takes 1024^3 and 1024 x 1024 x 512. Files are on the disk, in the
  build folder unless --scratch names another (warm in the page cache after
  the warm-up round; brickvis makes its store durable, cat and cp do not,
  the durable baseline does).
  The agreement checks run once, after the timed rounds, on outputs of
  their own.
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


def phantom(build, scratch, edge):
    raw = os.path.join(scratch, "dense%d.raw" % edge)
    run([os.path.join(build, "bench", "tools", "bench_volume_maker"), "dense", str(edge), raw])
    return raw


def pair_bytes(build, scratch, edge):
    """Bytes of the brick pair (file and header) of the dense phantom."""
    raw = phantom(build, scratch, edge)
    pair = os.path.join(scratch, "dense%d.datavolume.brk" % edge)
    size = "x".join(3 * [str(edge)])
    run([os.path.join(build, "brickvis"), "convert", raw, "--size", size, "--type", "u8", "--range", "0:255", pair])
    figure = os.path.getsize(pair) + os.path.getsize(pair[:-4] + ".xml")
    remove(raw, pair, pair[:-4] + ".xml")
    return figure


def computed_pair_bytes(build, scratch, edge):
    """The pair's bytes from the line through the 64^3 and 128^3 pairs
    (bytes against bricks of 8^3), and how far that line is off the 256^3
    pair written for the check."""
    bricks = lambda e: (e // 8) ** 3
    small, large = pair_bytes(build, scratch, 64), pair_bytes(build, scratch, 128)
    per_brick = (large - small) / (bricks(128) - bricks(64))
    line = lambda e: small + per_brick * (bricks(e) - bricks(64))
    check = pair_bytes(build, scratch, 256)
    return line(edge), "computed: %.2f bytes a brick, off the written 256^3 pair by %+.4f %%" % (
        per_brick, 100.0 * (line(256) - check) / check)


def size_figures(build, scratch, edge, large):
    """Bytes of the dense phantom's store, of level 0 compressed whole and of
    its pair, with whether the store and the whole compression hold its voxels."""
    import numcodecs
    import numpy as np
    import zarr
    brickvis = os.path.join(build, "brickvis")
    raw = phantom(build, scratch, edge)
    store = os.path.join(scratch, "dense.ome.zarr")
    run([brickvis, "convert", raw, "--size", "x".join(3 * [str(edge)]), "--type", "u8", store])
    voxels = np.fromfile(raw, dtype=np.uint8)
    codec = numcodecs.get_codec(zarr.open(store + "/0", mode="r").compressor.get_config())
    encoded = codec.encode(voxels)
    same = (np.array_equal(np.frombuffer(codec.decode(encoded), dtype=np.uint8), voxels) and
            np.array_equal(zarr.open(store + "/0", mode="r")[:].ravel(), voxels))
    figures = (folder_bytes(store), len(encoded), "%s level %d" % (codec.cname, codec.clevel), same)
    del voxels, encoded
    remove(raw, store)
    if large:
        pair, how = computed_pair_bytes(build, scratch, edge)
    else:
        pair, how = pair_bytes(build, scratch, edge), "written"
    return figures + (pair, how)


def with_mpi(brickvis):
    linked = subprocess.run(["ldd", brickvis], capture_output=True, text=True).stdout
    return shutil.which("mpirun") is not None and "libmpi" in linked


def same_levels(first, second):
    """Whether two stores hold the same voxels on every level (python3-zarr reads both)."""
    import numpy as np
    import zarr
    a, b = zarr.open(first, mode="r"), zarr.open(second, mode="r")
    names = sorted(a.array_keys(), key=int)
    return names == sorted(b.array_keys(), key=int) and all(np.array_equal(a[n][:], b[n][:]) for n in names)


def same_files(first, second, but=None):
    """Whether two folders hold the same files with the same bytes, leaving
    out the files under the subfolder but."""
    def tree(folder):
        found = {}
        for d, _, files in os.walk(folder):
            for f in files:
                name = os.path.relpath(os.path.join(d, f), folder)
                if but and name.startswith(but + os.sep):
                    continue
                with open(os.path.join(d, f), "rb") as data:
                    found[name] = data.read()
        return found
    return tree(first) == tree(second)


def same_slices(build, store):
    """Whether brickvis.open and python3-zarr read the same 64^3 slice."""
    import numpy as np
    import zarr
    sys.path.insert(0, os.path.join(build, "python"))
    import brickvis
    ours, theirs = brickvis.open(store)[0], zarr.open(store + "/0", mode="r")
    z, y, x = (n // 2 - 32 for n in theirs.shape)
    box = (slice(z, z + 64), slice(y, y + 64), slice(x, x + 64))
    return np.array_equal(np.asarray(ours[box]), theirs[box])


def agreements(build, scratch, convert, dask_argv, kept, mpi):
    """Each row's check, by row: "same" when the two outputs agree, else "DIFFER"."""
    said = lambda same: "same" if same else "DIFFER"
    peer, copy = os.path.join(scratch, "peer.ome.zarr"), os.path.join(scratch, "copy.ome.zarr")
    run(dask_argv + [peer])
    run(["cp", "-r", kept, copy])
    checks = {"convert": said(same_levels(kept, peer)), "plain": said(same_files(kept, copy)),
              "info": "n/a", "slice": said(same_slices(build, kept))}
    remove(peer, copy)
    if mpi:
        one = os.path.join(scratch, "mpi1.ome.zarr")
        run(MPIRUN + ["-n", "1"] + convert + [one])
        for n in MPI_RANKS:
            many = os.path.join(scratch, "mpi%d-check.ome.zarr" % n)
            run(MPIRUN + ["-n", str(n)] + convert + [many])
            # The chunk ranges name the times of the chunk files, which differ
            # between any two writes.
            checks["mpi %d" % n] = "bytes " + said(same_files(one, many, ".brickvis-ranges")).lower() + " but ranges"
            remove(many)
        remove(one)
    return checks


def timed_trials(build, scratch, shape, results):
    brickvis = os.path.join(build, "brickvis")
    raw = os.path.join(scratch, "v16.raw")
    out, kept = os.path.join(scratch, "out.ome.zarr"), os.path.join(scratch, "kept.ome.zarr")
    u16_volume(raw, *shape)
    convert = [brickvis, "convert", raw, "--size", "x".join(map(str, shape)), "--type", "u16"]
    dask_argv = [PYTHON, os.path.join(ROOT, "bench", "python", "dask_store.py"), raw, "x".join(map(str, shape))]
    run(convert + [kept])

    def timed(row, what, argv):
        def trial():
            remove(out)
            results.add(row, "", what, run(argv).wall)
        return trial

    trials = [timed("convert", "ms", convert + [out]),
              timed("convert", "peer", dask_argv + [out]),
              timed("convert", "plain", ["sh", "-c", 'cat "$0" > /dev/null && cp -r "$1" "$2"', raw, kept, out]),
              timed("convert", "durable", ["sh", "-c", 'cat "$0" > /dev/null && cp -r "$1" "$2" && sync -f "$2"', raw,
                                           kept, out]),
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
    check = lambda: agreements(build, scratch, convert, dask_argv, kept, with_mpi(brickvis))
    return trials, check, lambda: remove(raw, out, kept)


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def ratio_text(results, row, what, base_row, base):
    ours, theirs = results.get(row, "", what), results.get(base_row, "", base)
    return spread([a / b for a, b in zip(ours, theirs)]) if ours and theirs else "-"


def print_table(results, sizes, checks, edge, shape, rounds, scratch, load_at_start):
    store, whole, codec, same, pair, how = sizes
    print()
    print("OME-Zarr rows: %d rounds, fresh processes in a new random order each round; times are medians" % rounds)
    print("[min-max] in ms, ratio = brickvis / baseline within a round. %d CPUs; files in %s." % (
        os.cpu_count(), scratch))
    print("Load average (1 min) %.1f at the start, %.1f at the end." % (load_at_start, os.getloadavg()[0]))
    print()
    print("size     dense %d^3 u8: store %.1f MB, %s; / level 0 compressed whole (%.1f MB) %.3f [%s]; / brick pair"
          " (%.1f MB, %s) %.4f" % (edge, store / 1e6, codec, whole / 1e6, store / whole, "same" if same else "DIFFER",
                                   pair / 1e6, how, store / pair))
    volume = "%d x %d x %d u16" % shape
    lines = [("convert", volume, "ms", "dask+zarr peer", "convert", "peer"),
             ("", "", None, "cat input + cp -r store", "convert", "plain"),
             ("", "", None, "the same + sync -f", "convert", "durable")]
    lines += [("mpi %d" % n, volume, "ms", "mpirun -n 1", "mpi 1", "ms") for n in MPI_RANKS]
    lines += [("info", "its store", "ms", "brickvis --version", "info", "base"),
              ("slice", "64^3 of level 0", "ms", "python3-zarr's slice", "slice", "base")]
    print("%-8s %-20s %-26s %-24s %-26s %-20s %s" % ("row", "volume", "brickvis ms", "baseline", "baseline ms",
                                                      "ratio", "outputs"))
    for row, name, what, base_name, base_row, base in lines:
        key = row or "convert"
        ours = results.get(key, "", "ms")
        if not ours:
            continue
        theirs = results.get(base_row, "", base)
        check = checks.get(row if row else "plain", checks.get(base, "-"))
        print("%-8s %-20s %-26s %-24s %-26s %-20s %s" % (
            row, name, spread(ours, 1e3) if row else "", base_name, spread(theirs, 1e3) if theirs else "-",
            ratio_text(results, key, "ms", base_row, base), check))
    if not results.get("mpi 1", "", "ms"):
        print("mpi: left out (brickvis built without MPI, or no mpirun)")
    print("mpi: one machine only; a second one would add its cores and its own reads and writes, with the slabs")
    print("     crossing the network to the shared folder (not measured here)")


def main():
    parser = argparse.ArgumentParser(description="the OME-Zarr rows of brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large", action="store_true", help="1024^3 and 1024 x 1024 x 512 instead")
    parser.add_argument("--scratch", help="the folder the files go in (default: the build folder)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    edge, shape = (1024, (1024, 1024, 512)) if args.large else (256, (512, 512, 256))
    scratch = tempfile.mkdtemp(prefix="brickvis-store-bench-", dir=os.path.abspath(args.scratch or build))
    load_at_start = os.getloadavg()[0]
    results = Measurements()
    try:
        print("store rows: sizes", file=sys.stderr, flush=True)
        sizes = size_figures(build, scratch, edge, args.large)
        trials, check, clean = timed_trials(build, scratch, shape, results)
        run_recorded(trials, args.rounds, "store", results)
        print("store rows: agreement checks", file=sys.stderr, flush=True)
        checks = check()
        clean()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print_table(results, sizes, checks, edge, shape, args.rounds, scratch, load_at_start)
    return 0


if __name__ == "__main__":
    exit_with(main, "store_table.py")
