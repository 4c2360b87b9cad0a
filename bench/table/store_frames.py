#!/usr/bin/python3
"""Drawing an OME-Zarr store through the cache of bricks, in fresh processes.

  store_frames.py --build BUILD [--edge 1024] [--u16] [--cache-memory BYTES] [--rounds 3] [--folder DIR]

Makes the dense bench phantom of EDGE^3 u8 voxels (bench_volume_maker;
u16 with --u16), converts it to a store on disk (u8 mapped to w = v / 255,
as the table's other rows map it; u16 through the data's range) and deletes
the raw file; then, round after round, each in fresh processes, within
--cache-memory when given:
  render      `brickvis render STORE -o OUT.png --size 800x600`, timed whole
              under /usr/bin/time -v: from the process's start to the first
              picture with every brick at its level, written; and its peak
              resident memory
  frames      bench_host_frames on the store: the first frame after the
              stand-in is placed, the time to full detail, the median frame
              while dragging and at rest (full detail, turned a little)
Prints one line per figure: median [min-max] over the rounds. The store is
deleted at the end. The disk's free space is checked first.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("store_frames: %s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr.strip()))
    return done


def timed_render(brickvis, store, png, cache):
    """Wall seconds and peak resident bytes of one render of the store."""
    start = time.monotonic()
    done = run(["/usr/bin/time", "-v", brickvis, "render", store, "-o", png, "--size", "800x600", "--quiet"] + cache)
    seconds = time.monotonic() - start
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return seconds, int(peak.group(1)) * 1024


def frame_figures(frames, store, cache):
    done = run([frames, store, "--size", "800x600"] + cache)
    figures = {}
    for line in done.stdout.splitlines():
        name, value = line.split(" ", 1)
        if name.endswith("_ms"):
            figures[name] = float(value)
    return figures


def summary(values, unit, scale=1.0):
    values = [v * scale for v in values]
    return "%.1f %s [%.1f-%.1f]" % (statistics.median(values), unit, min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--edge", type=int, default=1024)
    parser.add_argument("--u16", action="store_true")
    parser.add_argument("--cache-memory")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--folder", help="where the phantom and its store go (default: under the build folder)")
    options = parser.parse_args()
    brickvis = os.path.join(options.build, "brickvis")
    tools = os.path.join(options.build, "bench", "tools")
    folder = tempfile.mkdtemp(prefix="store-frames-", dir=options.folder or options.build)
    try:
        raw_bytes = options.edge ** 3 * (2 if options.u16 else 1)
        free = shutil.disk_usage(folder).free
        if free < max(3 * raw_bytes, 45e9 if raw_bytes > 8e9 else 0):
            sys.exit("store_frames: %.1f GB free, %.1f GB needed" % (free / 1e9, 3 * raw_bytes / 1e9))
        raw = os.path.join(folder, "phantom.raw")
        store = os.path.join(folder, "phantom.ome.zarr")
        start = time.monotonic()
        kind, type_name = ("dense16", "u16") if options.u16 else ("dense", "u8")
        run([os.path.join(tools, "bench_volume_maker"), kind, str(options.edge), raw])
        edge = str(options.edge)
        window = [] if options.u16 else ["--range", "0:255"]
        run([brickvis, "convert", raw, "--size", "x".join([edge] * 3), "--type", type_name] + window + [store])
        os.remove(raw)
        print("made %d^3 %s store in %.1f s" % (options.edge, type_name, time.monotonic() - start))
        cache = ["--cache-memory", options.cache_memory] if options.cache_memory else []
        renders, peaks, frames = [], [], []
        for _ in range(options.rounds):
            seconds, peak = timed_render(brickvis, store, os.path.join(folder, "out.png"), cache)
            renders.append(seconds)
            peaks.append(peak)
            frames.append(frame_figures(os.path.join(tools, "bench_host_frames"), store, cache))
        print("render to full detail (process start to PNG): " + summary(renders, "s"))
        print("render peak resident memory: " + summary(peaks, "MB", 1e-6))
        for name, words in [("first_ms", "first frame"), ("full_ms", "full detail after the stand-in"),
                            ("drag_ms", "frame while dragging"), ("rest_ms", "frame at rest")]:
            print("%s: %s" % (words, summary([f[name] for f in frames], "ms")))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
