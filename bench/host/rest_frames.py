"""The frame at rest of brickvis builds side by side: fresh processes,
interleaved in random order, medians and spread.

    rest_frames.py BUILD [BUILD ...] [--sizes 256,512] [--rounds N]
                   [--ramps 0:1,0.02:1,0.02:10] [--scratch DIR]

Each BUILD is a build folder (bench/tools/bench_host_frames and brickvis in
it); the first is the baseline the others are given as ratios to. The dense
bench phantom of each size is made once with the first build's tools
(bench_volume_maker, brickvis convert) in the scratch folder (default: a new
folder in the first build), and deleted at the end. Every round runs, in a
new random order, one fresh bench_host_frames per build, size and opacity
ramp at 800 x 600 on llvmpipe, and keeps its rest_ms (the median of its
frames at rest); the table gives per row the median over the rounds with
the least and the most, and each later build's ratio of medians to the
first's. Run it on a quiet machine, or say what else was running.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

ENVIRONMENT = {"LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe"}
VIEW_SIZE = "800x600"


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--sizes", default="256,512")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--ramps", default="0:1,0.02:1,0.02:10")
    parser.add_argument("--scratch")
    return parser.parse_args()


def tool(build, name):
    return os.path.join(build, "bench", "tools", name)


def make_volume(build, edge, folder):
    raw = os.path.join(folder, "dense%d.raw" % edge)
    pair = os.path.join(folder, "dense%d.datavolume.brk" % edge)
    subprocess.run([tool(build, "bench_volume_maker"), "dense", str(edge), raw], check=True)
    subprocess.run([os.path.join(build, "brickvis"), "convert", raw, "--size", "x".join(3 * [str(edge)]),
                    "--type", "u8", "--range", "0:255", "--quiet", pair], check=True, stdout=subprocess.DEVNULL)
    os.remove(raw)
    return pair


def rest_milliseconds(build, pair, ramp):
    run = subprocess.run([tool(build, "bench_host_frames"), pair, "--size", VIEW_SIZE, "--opacity", ramp,
                          "--drag-frames", "2", "--rest-frames", "10"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, **ENVIRONMENT))
    figures = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
    if "llvmpipe" not in figures.get("renderer", ""):
        raise RuntimeError("not drawn on llvmpipe: " + figures.get("renderer", "no renderer"))
    return float(figures["rest_ms"])


def main():
    args = parse_arguments()
    builds = [os.path.abspath(b) for b in args.builds]
    sizes = [int(s) for s in args.sizes.split(",")]
    ramps = args.ramps.split(",")
    scratch = args.scratch or tempfile.mkdtemp(prefix="rest-frames-", dir=builds[0])
    os.makedirs(scratch, exist_ok=True)
    try:
        pairs = {edge: make_volume(builds[0], edge, scratch) for edge in sizes}
        times = {}
        trials = [(b, e, r) for b in range(len(builds)) for e in sizes for r in ramps]
        for _ in range(args.rounds):
            random.shuffle(trials)
            for b, edge, ramp in trials:
                times.setdefault((b, edge, ramp), []).append(rest_milliseconds(builds[b], pairs[edge], ramp))
        print("frame at rest, %s, %d rounds; ms as median [least-most]" % (VIEW_SIZE, args.rounds))
        for edge in sizes:
            for ramp in ramps:
                cells = []
                base = statistics.median(times[(0, edge, ramp)])
                for b in range(len(builds)):
                    values = times[(b, edge, ramp)]
                    median = statistics.median(values)
                    cell = "%7.1f [%.1f-%.1f]" % (median, min(values), max(values))
                    if b > 0:
                        cell += " x%.2f" % (median / base)
                    cells.append(cell)
                print("%4d^3 --opacity %-7s %s" % (edge, ramp, "   ".join(cells)))
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
