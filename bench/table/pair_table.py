"""The rows of the benchmark table for a brick pair drawn through the cache of
its bricks: every figure in fresh processes, interleaved in a new random order
each round, medians and spread, as ratios to importing the pair whole.

    pair_table.py [--build DIR] [--rounds N] [--edge N] [--folder DIR] [--pictures DIR]

  index   `brickvis render` of the dense phantom's pair through the cache,
          the index of its records made first (its pass over the brick file
          included), forced by --dense-memory
  paged   the same render with the index made already
  dense   the same render of the pair imported whole and drawn from dense
          textures: the baseline of both
  Each row gives the wall time to the picture written (first picture at full
  detail) and the peak resident memory; the rows through the cache also how
  far their last picture lies from the dense row's (picture_diff.py: mean /
  99th percentile of the RGB difference over the pixels either covers, then
  of the whole picture), both pictures kept in --pictures. The default edge is 512 (a 2.1 GB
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
import picture_diff  # noqa: E402
from table import ROOT, BenchFailure, Measurements, exit_with, remove, run, run_recorded  # noqa: E402

# The window is given: the default one is taken from the voxels drawn, which
# are not the same voxels through the cache as imported whole. Without
# overlays: through the cache they outline the stand-in's occupied box,
# which is grown to whole stand-in voxels.
VIEW = ["--size", "800x600", "--window", "0:1", "--opacity", "0.2:0.8", "--overlays", "none", "--drag",
        "data:rotate:0,0:0.3,0.2"]


def make_pair(build, scratch, edge):
    raw = os.path.join(scratch, "dense.raw")
    pair = os.path.join(scratch, "dense.datavolume.brk")
    run([os.path.join(build, "bench", "tools", "bench_volume_maker"), "dense", str(edge), raw])
    run([os.path.join(build, "brickvis"), "convert", raw, "--size", "x".join(3 * [str(edge)]), "--type", "u8",
         "--range", "0:255", pair])
    remove(raw)
    return pair


def picture_of(pictures, edge, row):
    return os.path.join(pictures, "pair-%d-%s.png" % (edge, row))


def trials_for(build, pictures, edge, pair, results):
    """Each row's render, writing its picture_of."""
    brickvis = os.path.join(build, "brickvis")

    def render(row, *options):
        return [brickvis, "render", pair, "-o", picture_of(pictures, edge, row), "--quiet"] + list(options) + VIEW

    def timed(row, argv, before=lambda: None):
        def trial():
            before()
            sample = run(argv)
            results.add(row, "", "s", sample.wall)
            results.add(row, "", "peak", sample.peak)
        return trial

    paged = ["--dense-memory", "1M"]
    return [timed("index", render("index", *paged), lambda: remove(pair + ".index")),
            timed("paged", render("paged", *paged)), timed("dense", render("dense"))]


def picture_cells(pictures, edge):
    """By row through the cache, its last picture against the dense row's."""
    dense = picture_of(pictures, edge, "dense")
    cells = {row: picture_diff.cell(picture_diff.measured(picture_of(pictures, edge, row), dense))
             for row in ("index", "paged")}
    cells["dense"] = "(the baseline)"
    return cells


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def ratios(results, row, what):
    ours, theirs = results.get(row, "", what), results.get("dense", "", what)
    return spread([a / b for a, b in zip(ours, theirs)]) if ours and theirs else "-"


def print_table(results, edge, pair_bytes, index_bytes, rounds, folder, pictures):
    print()
    print("Brick pair rows: %d rounds, fresh processes in a new random order each round; medians [min-max]," % rounds)
    print("ratio = row / dense within a round. %d CPUs; files on disk in %s." % (os.cpu_count(), folder))
    print("Load average (1 min) %.1f at the end." % os.getloadavg()[0])
    print("dense %d^3 u8 phantom: pair %.2f GB, index %.1f MB (%.1f MB on disk)" % (
        edge, pair_bytes / 1e9, index_bytes[0] / 1e6, index_bytes[1] / 1e6))
    print()
    print("%-7s %-44s %-22s %-16s %-22s %-16s %s" % ("row", "render 800x600", "picture s", "ratio", "peak GB", "ratio",
                                                     "picture diff vs dense mean / p99"))
    names = {"index": "through the cache, index made first", "paged": "through the cache, index made",
             "dense": "imported whole, dense textures"}
    for row in ("index", "paged", "dense"):
        print("%-7s %-44s %-22s %-16s %-22s %-16s %s" % (
            row, names[row], spread(results.get(row, "", "s")), ratios(results, row, "s"),
            spread(results.get(row, "", "peak"), 1e-9), ratios(results, row, "peak"), pictures[row]))
    print("(picture differences: RGB levels 0..255 of the last round's pictures over the pixels either covers,")
    print(" then of the whole picture)")


def main():
    parser = argparse.ArgumentParser(description="the brick pair rows of brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--edge", type=int, default=512)
    parser.add_argument("--folder", help="where the pair is made (on disk; default the build folder)")
    parser.add_argument("--pictures", help="where the rows' pictures go (default BUILD/bench-pictures)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    folder = os.path.abspath(args.folder or build)
    need = 2 * 8204 * (args.edge // 8) ** 3
    if shutil.disk_usage(folder).free < need:
        raise BenchFailure("%s has less than the %.1f GB free that the pair and its raw file take" % (folder, need / 1e9))
    scratch = tempfile.mkdtemp(prefix="brickvis-pair-bench-", dir=folder)
    results = Measurements()
    pictures = os.path.abspath(args.pictures or os.path.join(build, "bench-pictures"))
    os.makedirs(pictures, exist_ok=True)
    try:
        print("pair rows: making the %d^3 pair" % args.edge, file=sys.stderr, flush=True)
        pair = make_pair(build, scratch, args.edge)
        run_recorded(trials_for(build, pictures, args.edge, pair, results), args.rounds, "pair", results)
        index = pair + ".index"
        index_bytes = (os.path.getsize(index), os.stat(index).st_blocks * 512)
        print_table(results, args.edge, os.path.getsize(pair), index_bytes, args.rounds, folder,
                    picture_cells(pictures, args.edge))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    exit_with(main, "pair_table.py")
