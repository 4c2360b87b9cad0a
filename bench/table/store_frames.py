#!/usr/bin/python3
"""Drawing an OME-Zarr store and a procedural volume through the cache of
bricks, in fresh processes, interleaved in a new random order each round.

  store_frames.py --build BUILD [--edge 1024] [--u16] [--large] [--rounds 3]
                  [--memory-limit BYTES] [--cache-memory BYTES] [--folder DIR]

Makes the dense bench phantom of EDGE^3 u8 voxels (bench_volume_maker;
u16 with --u16), converts it to a store on disk (u8 through the window
0:255, u16 through 0:65535), cuts the (REGION + 16)^3 voxels at its centre
out of the raw file into a pair of their own (the reference picture's
volume) and deletes the raw file. --large takes a 2048^3 u16 phantom (16 GB raw, made,
converted and deleted one after another; the disk's free space is checked
first) and adds synthetic:65536. Then, round after round, for each source:
  render      `brickvis render SOURCE -o OUT.png --size 800x600`, timed whole
              (the phantom's store through the window 0:1 and the opacity
              ramp 0.02:1, synthetic:65536 through the default ones):
              from the process's start to the picture with every brick at
              its level, written
  frames      bench_host_frames on the source, with --zoom REGION:
                start   from the process's start to its first picture
                first   from the stand-in's placement to its first picture
                full    from the stand-in's placement to full detail
                drag    a frame while dragging (as frames a second)
                settle  from the drag's release to full detail again
                rest    a frame at rest, full detail
                zoom    from zooming into the REGION^3 voxels at the centre
                        (clipped to them, scaled up until they span the view)
                        to full detail there, and the finest level it asks for
  and the peak resident memory of each process.
Every timed process runs in a memory control group of its own (cgroup v1)
limited to --memory-limit (default 2G; 0: no group); the cache takes its
default share of that limit unless --cache-memory is given. The picture
difference (mean / 99th percentile over the pixels either covers, then of
the whole picture) is of the store's zoomed picture against the region's
pair imported whole, drawn dense and zoomed alike (clipped to the same
REGION^3 voxels at level 0, with 8 voxels beyond each face), both drawn
once, untimed, kept in --pictures. synthetic:65536 has no dense peer.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import picture_diff  # noqa: E402
from store_table import folder_bytes  # noqa: E402
from table import (DRAW_ENVIRONMENT, BenchFailure, Measurements, exit_with, figures_of,  # noqa: E402
                   remove, run, run_recorded, with_environment)

REGION = 256
# Voxels of the reference region beyond the zoomed ones, on every side: both
# pictures then cut the same voxels with a clip box, the data beyond each
# face sampled alike.
MARGIN = 8
LARGE_EDGE = 2048
LARGE_SYNTHETIC = "synthetic:65536"
SIZE = ["--size", "800x600"]
# The phantom's transfer function, given so that the store and its region
# drawn dense map their values alike; synthetic:65536 takes the default one
# of its values (through 0:1 its noise is an opaque black cube, whose rays
# end at its face).
PHANTOM_TRANSFER = ["--window", "0:1", "--opacity", "0.02:1"]
# What the brief of these rows holds each figure to: the most seconds, the fewest frames a second.
GOALS = {"start": ("<=", 1.0), "drag": (">=", 30.0), "settle": ("<=", 2.0)}
PEAK_GOAL = 2e9
# The most resident memory a convert of the large phantom may take.
CONVERT_LIMIT = 6 << 30


class MemoryGroup:
    """A cgroup v1 memory group made for this run, limited to limit bytes;
    prefix() runs a command inside it. Removed by close()."""

    ROOT = "/sys/fs/cgroup/memory"

    def __init__(self, name, limit):
        self.path = os.path.join(self.ROOT, "brickvis-bench-%d-%s" % (os.getpid(), name))
        try:
            os.mkdir(self.path)
            self.write("memory.limit_in_bytes", str(limit))
        except OSError as failure:
            raise BenchFailure("cannot make a memory control group under %s (%s); run with --memory-limit 0 "
                               "and --cache-memory instead" % (self.ROOT, failure.strerror))

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w") as out:
            out.write(text)

    def read(self, name):
        with open(os.path.join(self.path, name)) as source:
            return source.read()

    def prefix(self):
        # What the last process left charged (its page cache) goes first,
        # so that the peak is of the next process alone.
        self.write("memory.force_empty", "0")
        self.write("memory.max_usage_in_bytes", "0")
        return ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', self.path]

    def peak(self):
        """The most memory the group held since prefix(), page cache included."""
        return int(self.read("memory.max_usage_in_bytes"))

    def close(self):
        os.rmdir(self.path)


class NoGroup:
    def prefix(self):
        return []

    def peak(self):
        return 0

    def close(self):
        pass


def cut_region(raw, edge, voxel_bytes, region, out):
    """Writes the region^3 voxels at the centre of the edge^3 raw volume to out."""
    low = (edge - region) // 2
    row = region * voxel_bytes
    with open(raw, "rb") as source, open(out, "wb") as target:
        for z in range(low, low + region):
            for y in range(low, low + region):
                source.seek(((z * edge + y) * edge + low) * voxel_bytes)
                target.write(source.read(row))


class Phantom:
    """The dense phantom as a store, and the (REGION + 2 MARGIN)^3 voxels at
    its centre as a pair, in folder."""

    def __init__(self, folder, edge, u16):
        self.edge, self.u16 = edge, u16
        self.type_name = "u16" if u16 else "u8"
        self.window = ["--range", "0:65535" if u16 else "0:255"]
        self.name = "store %d^3 %s" % (edge, self.type_name)
        self.store = os.path.join(folder, "phantom.ome.zarr")
        self.region = os.path.join(folder, "region.datavolume.brk")
        self.folder = folder

    def raw_bytes(self):
        return self.edge ** 3 * (2 if self.u16 else 1)

    def make(self, build, convert_group):
        raw = os.path.join(self.folder, "phantom.raw")
        region_raw = os.path.join(self.folder, "region.raw")
        brickvis = os.path.join(build, "brickvis")
        run([os.path.join(build, "bench", "tools", "bench_volume_maker"), "dense16" if self.u16 else "dense",
             str(self.edge), raw])
        try:
            started = time.monotonic()
            run(convert_group.prefix() + [brickvis, "convert", raw, "--size", "x".join(3 * [str(self.edge)]),
                                          "--type", self.type_name] + self.window + [self.store])
            converted = time.monotonic() - started
            cut_region(raw, self.edge, 2 if self.u16 else 1, REGION + 2 * MARGIN, region_raw)
        finally:
            remove(raw)
        run([brickvis, "convert", region_raw, "--size", "x".join(3 * [str(REGION + 2 * MARGIN)]), "--type",
             self.type_name] +
            self.window + [self.region])
        remove(region_raw)
        return converted

    def remove(self):
        remove(self.store, self.region, self.region[:-len(".brk")] + ".xml")


def frames_command(build, source, transfer, *extra):
    return [os.path.join(build, "bench", "tools", "bench_host_frames"), source] + SIZE + transfer + list(extra)


def source_trials(build, name, source, transfer, group, cache, scratch, results):
    env = with_environment(DRAW_ENVIRONMENT)
    png = os.path.join(scratch, "render.png")

    def render():
        sample = run(group.prefix() + [os.path.join(build, "brickvis"), "render", source, "-o", png, "--quiet"] +
                     SIZE + transfer + cache, env=env)
        results.add("render", name, "s", sample.wall)
        results.add("render", name, "peak", sample.peak)
        results.add("render", name, "group", group.peak())

    def frames():
        spawned = time.monotonic()
        figures = figures_of(group.prefix() + frames_command(build, source, transfer, "--zoom", str(REGION)) + cache,
                             env)
        results.add("frames", name, "peak", figures["sample"].peak)
        results.add("frames", name, "group", group.peak())
        results.add("start", name, "s", float(figures["first_clock_s"]) - spawned)
        for what in ("first", "full", "drag", "settle", "rest", "zoom"):
            results.add(what, name, "s", float(figures[what + "_ms"]) / 1e3)
        results.add("zoom level", name, "level", float(figures["zoom_level"]))
        results.add("zoom level", name, "voxel pixels", float(figures["zoom_voxel_pixels"]))

    return [render, frames]


def picture_difference(build, phantom, pictures):
    """The store's zoomed picture against its central region drawn dense,
    both kept in pictures."""
    env = with_environment(DRAW_ENVIRONMENT)
    os.makedirs(pictures, exist_ok=True)
    stem = os.path.join(pictures, "%d-%s-" % (phantom.edge, phantom.type_name))
    paged, dense = stem + "zoomed-store.png", stem + "region-dense.png"
    figures_of(frames_command(build, phantom.store, PHANTOM_TRANSFER, "--zoom", str(REGION), "--png", paged), env)
    figures_of(frames_command(build, phantom.region, PHANTOM_TRANSFER, "--zoom", str(REGION), "--png", dense), env)
    return picture_diff.measured(paged, dense)


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def goal_cell(what, median):
    if what not in GOALS:
        return ""
    sign, limit = GOALS[what]
    met = median <= limit if sign == "<=" else median >= limit
    return "%s %g %s" % (sign, limit, "met" if met else "NOT met")


FIGURES = [
    ("render", "render, process start to full-detail PNG", "s"),
    ("start", "process start to first picture", "s"),
    ("first", "stand-in placed to first picture", "s"),
    ("full", "stand-in placed to full detail", "s"),
    ("drag", "frames a second while dragging", "fps"),
    ("settle", "drag released to full detail", "s"),
    ("rest", "frame at rest", "s"),
    ("zoom", "zoom into %d^3 to full detail" % REGION, "s"),
]


def table_lines(results, names):
    lines = []
    for name in names:
        for what, words, unit in FIGURES:
            values = results.get(what, name, "s")
            if not values:
                continue
            shown = [1 / v for v in values] if unit == "fps" else values
            lines.append("%-22s %-42s %-24s %s" % (name, words, spread(shown, digits=1 if unit == "fps" else 2) +
                                                   " " + unit, goal_cell(what, statistics.median(shown))))
        levels = results.get("zoom level", name, "level")
        if levels:
            lines.append("%-22s %-42s %-24s %s" % (
                name, "finest level of the zoomed view", "%d (a voxel <= %.2f px)" % (
                    max(levels), max(results.get("zoom level", name, "voxel pixels"))),
                "level 0 %s" % ("met" if max(levels) == 0 else "NOT met")))
        for process in ("render", "frames"):
            peaks = results.get(process, name, "peak")
            if peaks:
                lines.append("%-22s %-42s %-24s %s" % (
                    name, "%s peak resident (control group peak)" % process, "%s GB (%s)" % (
                        spread(peaks, 1e-9), spread(results.get(process, name, "group"), 1e-9)),
                    "< 2 GB %s" % ("met" if max(peaks) < PEAK_GOAL else "NOT met")))
    return lines


def check_disk(folder, phantom):
    """Room for the raw file, its store and the region, with a margin."""
    raw = phantom.raw_bytes()
    needed = 2 * raw + (10e9 if raw > 8e9 else 0)
    free = shutil.disk_usage(folder).free
    if free < needed:
        raise BenchFailure("%.1f GB free in %s, %.1f GB needed" % (free / 1e9, folder, needed / 1e9))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--edge", type=int, default=1024)
    parser.add_argument("--u16", action="store_true")
    parser.add_argument("--large", action="store_true",
                        help="a %d^3 u16 store and %s" % (LARGE_EDGE, LARGE_SYNTHETIC))
    parser.add_argument("--memory-limit", default=str(2 << 30), help="bytes; 0 runs without a control group")
    parser.add_argument("--cache-memory")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pictures", help="where the two pictures compared go (default BUILD/bench-pictures)")
    parser.add_argument("--folder", help="where the phantom and its store go (default: under the build folder)")
    return parser.parse_args()


def main():
    args = parse_arguments()
    build = os.path.abspath(args.build)
    edge, u16 = (LARGE_EDGE, True) if args.large else (args.edge, args.u16)
    folder = tempfile.mkdtemp(prefix="store-frames-", dir=os.path.abspath(args.folder or build))
    phantom = Phantom(folder, edge, u16)
    cache = ["--cache-memory", args.cache_memory] if args.cache_memory else []
    limit = int(args.memory_limit)
    groups = []
    results = Measurements()
    load_at_start = os.getloadavg()[0]
    pictures_folder = os.path.abspath(args.pictures or os.path.join(build, "bench-pictures"))
    try:
        check_disk(folder, phantom)
        group = MemoryGroup("draw", limit) if limit else NoGroup()
        groups.append(group)
        convert_group = MemoryGroup("convert", CONVERT_LIMIT) if limit else NoGroup()
        groups.append(convert_group)
        print("store frames: making the %d^3 %s phantom's store" % (edge, phantom.type_name), file=sys.stderr,
              flush=True)
        started = time.monotonic()
        converted = phantom.make(build, convert_group)
        made = "made the %s in %.0f s (convert %.0f s%s); %.2f GB on disk" % (
            phantom.name, time.monotonic() - started, converted,
            ", %.2f GB at most in its control group of %d GiB" % (convert_group.peak() / 1e9, CONVERT_LIMIT >> 30)
            if limit else "", folder_bytes(phantom.store) / 1e9)
        print(made, file=sys.stderr, flush=True)
        sources = [(phantom.name, phantom.store, PHANTOM_TRANSFER)] + \
            ([("synthetic 65536^3", LARGE_SYNTHETIC, [])] if args.large else [])
        trials = [t for name, source, transfer in sources
                  for t in source_trials(build, name, source, transfer, group, cache, folder, results)]
        run_recorded(trials, args.rounds, "store frames", results)
        pictures = picture_difference(build, phantom, pictures_folder)
    finally:
        phantom.remove()
        shutil.rmtree(folder, ignore_errors=True)
        for group in groups:
            group.close()
    print()
    print("Paged drawing rows: %d rounds, fresh processes in a new random order each round; medians [min-max]."
          % args.rounds)
    print("%d CPUs, llvmpipe at 800x600, %s; %s." % (
        os.cpu_count(), "each process in a memory control group of %.1f GiB" % (limit / 2 ** 30) if limit
        else "no memory control group", "cache memory " + args.cache_memory if cache else
        "the cache's default share of the process's memory"))
    print("Load average (1 min) %.1f at the start, %.1f at the end." % (load_at_start, os.getloadavg()[0]))
    print(made)
    print()
    for line in table_lines(results, [name for name, _, _ in sources]):
        print(line)
    print("%-22s %-42s %s" % (phantom.name, "picture diff mean / p99, zoomed vs dense", picture_diff.cell(pictures)))
    print("(the store zoomed into its central %d^3 voxels, through the cache, against those voxels and %d beyond"
          % (REGION, MARGIN))
    print(" each face imported whole, drawn dense and zoomed alike; RGB levels 0..255 over the pixels either")
    print(" covers, then all of them;")
    print(" both pictures in %s)" % pictures_folder)
    return 0


if __name__ == "__main__":
    exit_with(main, "store_frames.py")
