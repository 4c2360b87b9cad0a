"""The rows of the benchmark table for a brick pair drawn through the cache of
its bricks: every figure in fresh processes, interleaved in a new random order
each round, medians and spread, as ratios to importing the pair whole.

    pair_table.py [--build DIR] [--rounds N] [--edge N] [--folder DIR]

  index   `brickvis render` of the dense phantom's pair through the cache,
          the index of its records made first (its pass over the brick file
          included), forced by --dense-memory
  paged   the same render with the index made already
  dense   the same render of the pair imported whole and drawn from dense
          textures: the baseline of both
  Each row gives the wall time to the picture written (first picture at full
  detail) and the peak resident memory. The default edge is 512 (a 2.1 GB
  pair); the files lie on disk, under --folder (default the build folder),
  the brick file in the page cache after the warm-up.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from table import ROOT, BenchFailure, Measurements, exit_with, remove, run, run_recorded  # noqa: E402

VIEW = ["--size", "800x600", "--opacity", "0.2:0.8", "--drag", "data:rotate:0,0:0.3,0.2"]


def make_pair(build, scratch, edge):
    raw = os.path.join(scratch, "dense.raw")
    pair = os.path.join(scratch, "dense.datavolume.brk")
    run([os.path.join(build, "bench", "tools", "bench_volume_maker"), "dense", str(edge), raw])
    run([os.path.join(build, "brickvis"), "convert", raw, "--size", "x".join(3 * [str(edge)]), "--type", "u8",
         "--range", "0:255", pair])
    remove(raw)
    return pair


def trials_for(build, scratch, pair, results):
    brickvis = os.path.join(build, "brickvis")
    png = os.path.join(scratch, "out.png")
    paged = [brickvis, "render", pair, "-o", png, "--quiet", "--dense-memory", "1M"] + VIEW
    dense = [brickvis, "render", pair, "-o", png, "--quiet"] + VIEW

    def timed(row, argv, before=lambda: None):
        def trial():
            before()
            sample = run(argv)
            results.add(row, "", "s", sample.wall)
            results.add(row, "", "peak", sample.peak)
        return trial

    return [timed("index", paged, lambda: remove(pair + ".index")), timed("paged", paged), timed("dense", dense)]


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def ratios(results, row, what):
    ours, theirs = results.get(row, "", what), results.get("dense", "", what)
    return spread([a / b for a, b in zip(ours, theirs)]) if ours and theirs else "-"


def print_table(results, edge, pair_bytes, index_bytes, rounds, folder):
    print()
    print("Brick pair rows: %d rounds, fresh processes in a new random order each round; medians [min-max]," % rounds)
    print("ratio = row / dense within a round. %d CPUs; files on disk in %s." % (os.cpu_count(), folder))
    print("Load average (1 min) %.1f at the end." % os.getloadavg()[0])
    print("dense %d^3 u8 phantom: pair %.2f GB, index %.1f MB (%.1f MB on disk)" % (
        edge, pair_bytes / 1e9, index_bytes[0] / 1e6, index_bytes[1] / 1e6))
    print()
    print("%-7s %-44s %-22s %-16s %-22s %s" % ("row", "render 800x600", "picture s", "ratio", "peak GB", "ratio"))
    names = {"index": "through the cache, index made first", "paged": "through the cache, index made",
             "dense": "imported whole, dense textures"}
    for row in ("index", "paged", "dense"):
        print("%-7s %-44s %-22s %-16s %-22s %s" % (
            row, names[row], spread(results.get(row, "", "s")), ratios(results, row, "s"),
            spread(results.get(row, "", "peak"), 1e-9), ratios(results, row, "peak")))


def main():
    parser = argparse.ArgumentParser(description="the brick pair rows of brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--edge", type=int, default=512)
    parser.add_argument("--folder", help="where the pair is made (on disk; default the build folder)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    folder = os.path.abspath(args.folder or build)
    need = 2 * 8204 * (args.edge // 8) ** 3
    if shutil.disk_usage(folder).free < need:
        raise BenchFailure("%s has less than the %.1f GB free that the pair and its raw file take" % (folder, need / 1e9))
    scratch = tempfile.mkdtemp(prefix="brickvis-pair-bench-", dir=folder)
    results = Measurements()
    try:
        print("pair rows: making the %d^3 pair" % args.edge, file=sys.stderr, flush=True)
        pair = make_pair(build, scratch, args.edge)
        run_recorded(trials_for(build, scratch, pair, results), args.rounds, "pair", results)
        index = pair + ".index"
        index_bytes = (os.path.getsize(index), os.stat(index).st_blocks * 512)
        print_table(results, args.edge, os.path.getsize(pair), index_bytes, args.rounds, folder)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    exit_with(main, "pair_table.py")
