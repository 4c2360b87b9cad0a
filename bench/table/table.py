"""The benchmark table of brickvis: every figure as a ratio to an honest
baseline, measured in fresh processes, interleaved in random order over
several rounds, with medians and spread.

    table.py [--build DIR] [--rounds N] [--draw-rounds N] [--sizes 128,256,512]
             [--no-draw] [--no-large] [--no-store] [--large-store]

Run by `./run bench` under Xvfb (VTK's renderers draw through GLX) with
Debian's /usr/bin/python3; the standard library is all it needs, VTK only in
the renderer processes it starts (vtk_frames.py).

Rows, for a dense volume (every brick stored) and a sparse one (a few
percent of the bricks) at each size:
  convert  `brickvis convert` of a u8 raw file against `cat` of its output
           brick file into a new file; "CPUs" is CPU time over wall time,
           "peak MB" the peak resident memory (also of info and copy)
  info     `brickvis info` of the pair against `cat` of its brick file
  cat      that `cat` against plain reads of 1 MiB (bench_large_read): cat
           (128 KiB reads) is the faster of the two here, so it is the
           read baseline
  copy     `brickvis copy` of the pair into a new folder against `cp` of
           both files there
  syncs    on the disk: the time the fsync calls of `brickvis copy` take
           (timed inside the process by a preloaded library that only
           measures them) against `sync` of the two files and their folder
           right after `cp`; every run starts with no dirty pages
  copy+s   the same `brickvis copy` on the disk, whole, against `cp` then `sync`
The file rows read their inputs from /dev/shm (always in memory, the warm
page cache) and write there, where a sync costs nothing; only the sync rows
write to the disk. Then, when the Python module and bench/python/read_time.py
exist, `brickvis.read` of the 256^3 pairs against `brickvis info` of them as
a whole fresh process: the Python process whole, and the read call alone
(interpreter start and imports left out). Then the drawing at 800 x 600 on Mesa's llvmpipe,
against VTK's vtkFixedPointVolumeRayCastMapper and vtkGPUVolumeRayCastMapper
on the same volume, camera and transfer function:
  first    from the imported volume to its first finished frame
  rest     a full-detail frame
  drag     a frame during a rotate drag (no VTK baseline: VTK's renderers
           draw at full quality here, brickvis at its reduced drag detail)
Last, a convert of a dense raw volume whose in-memory volume is larger than
half the machine's memory, asked to stream, written to the disk, with its
peak resident memory against that in-memory size (left out when convert has
no streaming option). Then the OME-Zarr rows of store_table.py (size,
convert against a dask + zarr script and a plain copy, mpirun with 1, 2 and 4
ranks, info, a Python slice), at 1024^3 and 1024 x 1024 x 512 with
--large-store. Then the brick pair rows of pair_table.py: `render` of the
512^3 phantom's pair through the cache of its bricks (with the index of its
records made first, and made already) against its import drawn dense, the
picture's time and the peak memory, on disk.
"""
import argparse
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"
KINDS = ("dense", "sparse")
VIEW_SIZE = "800x600"
# Grey over w in 0..1, transparent up to LOW, opaque from HIGH: given to
# brickvis and to VTK alike.
OPACITY = "0.02:1"
DRAG_FRAMES = 30
REST_FRAMES = 10
DRAW_SIZES = (256, 512)
# A brick record: its origin and 512 cells of four floats.
RECORD_BYTES = 12 + 512 * 16
# Bytes a voxel takes in memory as a data cell with its bricks' reduced
# levels: 16 bytes, times 585 cells per 512.
IN_MEMORY_VOXEL_BYTES = 16 * 585 / 512
DRAW_ENVIRONMENT = {"LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe"}


class BenchFailure(Exception):
    pass


class Sample:
    """What one timed process took: wall seconds, CPU seconds, peak resident bytes."""

    def __init__(self, wall, cpu=0.0, peak=0):
        self.wall, self.cpu, self.peak = wall, cpu, peak


def run(argv, stdout=subprocess.DEVNULL, env=None):
    """Runs argv to its end and returns its Sample; BenchFailure unless it exits with 0."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=stdout, stderr=errors, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            text = errors.read().decode(errors="replace").strip().splitlines()
            raise BenchFailure("%s exited with %d: %s" % (" ".join(argv), child.returncode,
                                                          text[-1] if text else "no message"))
    return Sample(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024)


def run_to(argv, path):
    with open(path, "wb") as out:
        return run(argv, stdout=out)


def figures_of(argv, env=None):
    """Runs a program that prints "name value" lines and returns them as a dict."""
    with tempfile.TemporaryFile() as out:
        run(argv, stdout=out, env=env)
        out.seek(0)
        lines = out.read().decode().splitlines()
    return dict(line.split(" ", 1) for line in lines if " " in line)


def with_environment(extra):
    env = dict(os.environ)
    env.update(extra)
    return env


def remove(*paths):
    for path in paths:
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)


def fresh_folder(path):
    remove(path)
    os.makedirs(path)


def header_of(brick_file):
    return brick_file[:-len(".brk")] + ".xml"


def pair_bytes(brick_file):
    return os.path.getsize(brick_file) + os.path.getsize(header_of(brick_file))


class Programs:
    def __init__(self, build):
        self.build = build
        self.brickvis = os.path.join(build, "brickvis")
        tools = os.path.join(build, "bench", "tools")
        self.volume_maker = os.path.join(tools, "bench_volume_maker")
        self.large_read = os.path.join(tools, "bench_large_read")
        self.sync_timer = os.path.join(tools, "libbench_sync_timer.so")
        self.frames = os.path.join(tools, "bench_host_frames")
        self.vtk_frames = os.path.join(HERE, "vtk_frames.py")
        self.python_module = os.path.join(build, "python")
        self.python_read = os.path.join(ROOT, "bench", "python", "read_time.py")
        # u8 voxels map to w = v / 255 (so that no voxel of a dense volume is
        # empty); a convert that windows by the data's own range is told so.
        self.full_range = ["--range", "0:255"] if os.path.exists(self.brickvis) and \
            "--range" in self.convert_usage_words() else []

    def convert_usage_words(self):
        usage = subprocess.run([self.brickvis, "convert", "--help"], capture_output=True, text=True)
        return (usage.stdout + usage.stderr).replace("[", " ").replace("]", " ").split()

    def missing(self):
        needed = [self.brickvis, self.volume_maker, self.large_read, self.sync_timer, self.frames]
        return [p for p in needed if not os.path.exists(p)]

    def can_time_python_read(self):
        """True when the module is built and bench/python/ has its timing script."""
        return bool(glob.glob(os.path.join(self.python_module, "brickvis*.so"))) and os.path.exists(self.python_read)


class Volume:
    """One raw volume and the pair brickvis converts it to, in the scratch folder."""

    def __init__(self, kind, edge, scratch):
        self.kind, self.edge = kind, edge
        self.name = "%s %d^3" % (kind, edge)
        stem = os.path.join(scratch, "%s%d" % (kind, edge))
        self.raw = stem + ".raw"
        self.pair = stem + ".datavolume.brk"
        self.work = stem + "-work"

    def make(self, programs):
        run([programs.volume_maker, self.kind, str(self.edge), self.raw])
        run(self.convert_command(programs, self.pair))
        if self.kind == "dense" and self.stored_share() != 1:
            raise BenchFailure("%s: %.1f %% of its bricks stored, not all" % (self.name, 100 * self.stored_share()))

    def stored_share(self):
        """The share of the volume's bricks its brick file stores."""
        blocks = ((self.edge + 7) // 8) ** 3
        return os.path.getsize(self.pair) / RECORD_BYTES / blocks

    def convert_command(self, programs, out):
        size = "x".join(3 * [str(self.edge)])
        return [programs.brickvis, "convert", self.raw, "--size", size, "--type", "u8"] + \
            programs.full_range + [out]

    def remove(self):
        remove(self.raw, self.pair, header_of(self.pair), self.work)


class Measurements:
    """Samples by (row, volume name, what): one value per round, kept while
    recording (not during the warm-up)."""

    def __init__(self):
        self.values = {}
        self.recording = False

    def add(self, row, volume, what, value):
        if self.recording:
            self.values.setdefault((row, volume, what), []).append(value)

    def get(self, row, volume, what):
        return self.values.get((row, volume, what), [])


# Trials: callables run once per round in random order; each prepares
# (untimed), runs its timed process(es) and records what it measured.

def file_trials(volume, programs, disk, results):
    work = volume.work
    converted = os.path.join(work, "converted.datavolume.brk")
    cat_copy = os.path.join(work, "cat-copy")
    copy_folder = os.path.join(work, "copy")
    copy_out = os.path.join(copy_folder, "copy.datavolume.brk")
    disk_folder = os.path.join(disk, "copy-" + volume.kind + str(volume.edge))
    disk_out = os.path.join(disk_folder, "copy.datavolume.brk")
    sync_log = os.path.join(disk, "sync-log")
    name = volume.name

    def convert():
        fresh_folder(work)
        sample = run(volume.convert_command(programs, converted))
        results.add("convert", name, "ms", sample.wall)
        results.add("convert", name, "cpus", sample.cpu / sample.wall)
        results.add("convert", name, "peak", sample.peak)
        remove(work)

    def cat_output():
        fresh_folder(work)
        results.add("convert", name, "base", run_to(["cat", volume.pair], cat_copy).wall)
        remove(work)

    def info():
        sample = run([programs.brickvis, "info", volume.pair])
        results.add("info", name, "ms", sample.wall)
        results.add("info", name, "peak", sample.peak)

    def cat_brick_file():
        wall = run(["cat", volume.pair]).wall
        results.add("info", name, "base", wall)
        results.add("cat", name, "ms", wall)

    def large_read():
        results.add("cat", name, "base", run([programs.large_read, volume.pair]).wall)

    def copy():
        fresh_folder(copy_folder)
        sample = run([programs.brickvis, "copy", volume.pair, copy_out])
        results.add("copy", name, "ms", sample.wall)
        results.add("copy", name, "peak", sample.peak)
        remove(copy_folder)

    def cp():
        fresh_folder(copy_folder)
        results.add("copy", name, "base", run(["cp", volume.pair, header_of(volume.pair), copy_folder]).wall)
        remove(copy_folder)

    def start_on_disk():
        fresh_folder(disk_folder)
        remove(sync_log)
        os.sync()

    def copy_on_disk():
        start_on_disk()
        env = with_environment({"LD_PRELOAD": programs.sync_timer, "BRICKVIS_BENCH_SYNC_LOG": sync_log})
        sample = run([programs.brickvis, "copy", volume.pair, disk_out], env=env)
        with open(sync_log) as log:
            seconds, calls = log.read().split()
        if int(calls) == 0:
            raise BenchFailure("brickvis copy made no fsync call the timer saw")
        results.add("syncs", name, "ms", float(seconds))
        results.add("copy+s", name, "ms", sample.wall)
        remove(disk_folder)

    def cp_and_sync_on_disk():
        start_on_disk()
        copied = run(["cp", volume.pair, header_of(volume.pair), disk_folder]).wall
        names = [os.path.join(disk_folder, os.path.basename(p)) for p in (volume.pair, header_of(volume.pair))]
        synced = run(["sync"] + names + [disk_folder]).wall
        results.add("syncs", name, "base", synced)
        results.add("copy+s", name, "base", copied + synced)
        remove(disk_folder)

    return [convert, cat_output, info, cat_brick_file, large_read, copy, cp, copy_on_disk, cp_and_sync_on_disk]


def python_trials(volume, programs, results):
    def read():
        with tempfile.TemporaryFile() as out:
            sample = run([PYTHON, programs.python_read, programs.build, volume.pair], stdout=out)
            out.seek(0)
            call = float(out.read().decode())
        results.add("read", volume.name, "ms", sample.wall)
        results.add("read call", volume.name, "ms", call)

    def info():
        wall = run([programs.brickvis, "info", volume.pair]).wall
        results.add("read", volume.name, "base", wall)
        results.add("read call", volume.name, "base", wall)

    return [read, info]


def require_llvmpipe(figures, who, renderers):
    renderer = figures.get("renderer", "unknown")
    renderers.add(renderer)
    if "llvmpipe" not in renderer:
        raise BenchFailure("%s drew on %s, not llvmpipe" % (who, renderer))


def draw_trials(volume, programs, with_vtk, results, renderers):
    env = with_environment(DRAW_ENVIRONMENT)
    name = volume.name

    def brickvis_frames():
        figures = figures_of([programs.frames, volume.pair, "--size", VIEW_SIZE, "--opacity", OPACITY,
                              "--drag-frames", str(DRAG_FRAMES), "--rest-frames", str(REST_FRAMES)], env)
        require_llvmpipe(figures, "brickvis", renderers)
        for what in ("first", "rest", "drag"):
            value = float(figures[what + "_ms"]) / 1e3
            results.add(what, name, "ms", value)
            results.add(what + " gpu", name, "ms", value)

    def vtk(mapper):
        def frames():
            figures = figures_of([PYTHON, programs.vtk_frames, mapper, volume.raw, str(volume.edge), "--size",
                                  VIEW_SIZE, "--opacity", OPACITY, "--frames", str(REST_FRAMES)], env)
            require_llvmpipe(figures, "VTK " + mapper, renderers)
            row = "" if mapper == "fixed" else " gpu"
            for what in ("first", "rest"):
                results.add(what + row, name, "base", float(figures[what + "_ms"]) / 1e3)
        return frames

    return [brickvis_frames] + ([vtk("fixed"), vtk("gpu")] if with_vtk else [])


def run_recorded(trials, rounds, label, results):
    """Each trial once to warm up (not recorded), then `rounds` rounds, each
    in a new random order."""
    results.recording = False
    for trial in trials:
        trial()
    results.recording = True
    for r in range(rounds):
        order = list(trials)
        random.shuffle(order)
        for trial in order:
            trial()
        print("  %s: round %d of %d done" % (label, r + 1, rounds), file=sys.stderr, flush=True)


# The table.

ROWS = [
    # row, what brickvis does, its baseline (None: an absolute figure)
    ("convert", "convert raw -> pair", "cat output > new file"),
    ("info", "info of the pair", "cat brick file"),
    ("cat", "cat brick file", "1 MiB reads"),
    ("copy", "copy of the pair", "cp of the pair"),
    ("syncs", "syncs of copy (disk)", "sync after cp"),
    ("copy+s", "copy on disk, whole", "cp then sync"),
    ("read", "python read, process", "brickvis info"),
    ("read call", "python read, the call", "brickvis info"),
    ("first", "first frame after load", "VTK fixed-point"),
    ("first gpu", "first frame after load", "VTK GPU"),
    ("rest", "frame at rest", "VTK fixed-point"),
    ("rest gpu", "frame at rest", "VTK GPU"),
    ("drag", "frame during a drag", None),
]

GOAL_VOLUME = "dense 256^3"
# The most each ratio should be, on GOAL_VOLUME.
RATIO_GOALS = {"convert": 1.5, "info": 4.0, "copy": 2.5, "read": 1.3, "read call": 1.3, "rest": 0.5,
               "rest gpu": 1 / 3}
# The most brickvis's own time should be, in seconds, by row and volume.
TIME_GOALS = {("first", GOAL_VOLUME): 0.150, ("drag", GOAL_VOLUME): 0.025}
# The fewest frames a second, by row and volume.
RATE_GOALS = {("drag", "dense 512^3"): 15}


def milliseconds(seconds):
    ms = seconds * 1e3
    return "%.2f" % ms if ms < 10 else "%.1f" % ms if ms < 1000 else "%.0f" % ms


def median_and_range(values, digits=2):
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def verdict(met):
    return "met" if met else "NOT met"


def goals_of(row, volume, seconds, ratio):
    goals = []
    if ratio is not None and volume == GOAL_VOLUME and row in RATIO_GOALS:
        goals.append("ratio <= %.2g %s" % (RATIO_GOALS[row], verdict(ratio <= RATIO_GOALS[row])))
    if (row, volume) in TIME_GOALS:
        limit = TIME_GOALS[(row, volume)]
        goals.append("<= %s ms %s" % (milliseconds(limit), verdict(seconds <= limit)))
    if (row, volume) in RATE_GOALS:
        rate = RATE_GOALS[(row, volume)]
        goals.append(">= %d frames/s %s" % (rate, verdict(1 / seconds >= rate)))
    return "; ".join(goals)


def table_lines(results, volumes):
    """The table's cells, line by line. A row whose baseline was not run
    (VTK missing) keeps brickvis's time, once."""
    lines = [("figure", "volume", "brickvis ms", "CPUs", "peak MB", "baseline", "base ms", "ratio median [min-max]",
              "goal")]
    for row, doing, baseline in ROWS:
        for volume in volumes:
            measured = results.get(row, volume, "ms")
            base = results.get(row, volume, "base")
            if not measured or (baseline and not base and row.endswith(" gpu")):
                continue
            seconds = statistics.median(measured)
            cpus = results.get(row, volume, "cpus")
            peaks = results.get(row, volume, "peak")
            cells = (doing, volume, milliseconds(seconds), "%.1f" % statistics.median(cpus) if cpus else "",
                     "%.0f" % (statistics.median(peaks) / 1e6) if peaks else "")
            if base:
                ratios = [m / b for m, b in zip(measured, base)]
                lines.append(cells + (baseline, milliseconds(statistics.median(base)), median_and_range(ratios),
                                      goals_of(row, volume, seconds, statistics.median(ratios))))
            elif baseline:
                lines.append(cells + (baseline, "", "not run", goals_of(row, volume, seconds, None)))
            else:
                rates = [1 / m for m in measured]
                lines.append(cells + ("", "", median_and_range(rates, 1) + " frames/s",
                                      goals_of(row, volume, seconds, None)))
    return lines


def print_table(lines, out=sys.stdout):
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    for n, line in enumerate(lines):
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip(), file=out)
        if n == 0:
            print("  ".join("-" * w for w in widths), file=out)


# The convert of a volume larger than half the memory.

def memory_bytes():
    with open("/proc/meminfo") as info:
        fields = dict(line.split(":", 1) for line in info)
    return int(fields["MemTotal"].split()[0]) * 1024, int(fields["MemAvailable"].split()[0]) * 1024


def streaming_option(programs):
    """The option that asks convert to stream slabs, when its usage names one."""
    return next((w for w in programs.convert_usage_words() if w.startswith("--stream")), None)


def large_convert(programs, disk):
    """Converts a dense raw volume whose in-memory volume is larger than half
    the machine's memory, asking convert to stream; returns the lines to print.
    Without a streaming convert it is left out: a whole-volume convert of it
    would take most of the machine's memory."""
    option = streaming_option(programs)
    if not option:
        return ["large convert: skipped, convert has no streaming option"]
    total, _ = memory_bytes()
    edge = 8
    while edge ** 3 * IN_MEMORY_VOXEL_BYTES <= total / 2:
        edge += 8
    volume = Volume("dense", edge, disk)
    blocks = ((edge + 7) // 8) ** 3
    needed = edge ** 3 + blocks * RECORD_BYTES + (2 << 30)
    if shutil.disk_usage(disk).free < needed:
        return ["large convert: skipped, %.1f GB free on %s, %.1f GB needed" %
                (shutil.disk_usage(disk).free / 1e9, disk, needed / 1e9)]
    try:
        run([programs.volume_maker, "dense", str(edge), volume.raw])
        os.sync()
        sample = run(volume.convert_command(programs, volume.pair) + [option])
        in_memory = edge ** 3 * IN_MEMORY_VOXEL_BYTES
        return ["large convert: %s (in memory %.1f GB, half the memory %.1f GB) to %.1f GB on the disk in %.1f s, "
                "%.1f CPUs; peak resident %.2f GB = %.3f of the in-memory volume" %
                (volume.name, in_memory / 1e9, total / 2e9, pair_bytes(volume.pair) / 1e9, sample.wall,
                 sample.cpu / sample.wall, sample.peak / 1e9, sample.peak / in_memory)]
    finally:
        volume.remove()


def filesystem_of(path):
    """The type of the file system that holds path, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/mounts") as mounts:
        for line in mounts:
            _, point, fstype = line.split()[:3]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) > len(best):
                best, kind = point, fstype
    return kind


def scratch_folder(data_bytes):
    """/dev/shm when it holds the data and the memory holds it twice (the
    processes reading it need as much), else None."""
    _, available = memory_bytes()
    if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > data_bytes \
            and available > 2 * data_bytes:
        return tempfile.mkdtemp(prefix="brickvis-bench-", dir="/dev/shm")
    return None


def parse_arguments():
    parser = argparse.ArgumentParser(description="brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--draw-rounds", type=int, default=5)
    parser.add_argument("--sizes", default="128,256,512")
    parser.add_argument("--no-draw", action="store_true", help="leave out the drawing rows")
    parser.add_argument("--no-large", action="store_true", help="leave out the large convert")
    parser.add_argument("--no-store", action="store_true", help="leave out the OME-Zarr rows")
    parser.add_argument("--large-store", action="store_true", help="the OME-Zarr rows at their large sizes")
    parser.add_argument("--no-pair", action="store_true", help="leave out the brick pair rows")
    return parser.parse_args()


def main():
    args = parse_arguments()
    programs = Programs(os.path.abspath(args.build))
    if programs.missing():
        print("table.py: not built: %s" % ", ".join(programs.missing()), file=sys.stderr)
        return 1
    sizes = [int(s) for s in args.sizes.split(",")]
    dense_pairs = [((e + 7) // 8) ** 3 * RECORD_BYTES for e in sizes]
    disk = os.path.join(programs.build, "bench-scratch")
    fresh_folder(disk)
    # The pairs and raw files, and the output of one convert or copy at a time.
    scratch = scratch_folder(2 * sum(dense_pairs) + max(dense_pairs)) or os.path.join(disk, "volumes")
    os.makedirs(scratch, exist_ok=True)
    if scratch.startswith(disk):
        print("table.py: /dev/shm has no room; the file rows write to the disk", file=sys.stderr)
    volumes = [Volume(kind, edge, scratch) for edge in sizes for kind in KINDS]
    results = Measurements()
    renderers = set()
    notes = []
    started = time.time()
    load_at_start = os.getloadavg()[0]
    try:
        print("making the volumes", file=sys.stderr, flush=True)
        for volume in volumes:
            volume.make(programs)
            print("  made %s" % volume.name, file=sys.stderr, flush=True)
        shares = ", ".join("%s %.1f %%" % (v.name, 100 * v.stored_share()) for v in volumes if v.kind == "sparse")
        notes.append("bricks stored: dense volumes 100 %%; %s" % shares)
        trials = [t for v in volumes for t in file_trials(v, programs, disk, results)]
        run_recorded(trials, args.rounds, "files", results)

        readable = [v for v in volumes if v.edge == 256]
        if not readable:
            notes.append("python brickvis.read: left out, it reads the 256^3 volumes")
        elif programs.can_time_python_read():
            run_recorded([t for v in readable for t in python_trials(v, programs, results)],
                         args.rounds, "python", results)
        else:
            notes.append("python brickvis.read: skipped (no module in %s or no %s)" %
                         (programs.python_module, os.path.relpath(programs.python_read, ROOT)))

        if not args.no_draw:
            with_vtk = subprocess.run([PYTHON, "-c", "import vtk"], capture_output=True).returncode == 0
            if not with_vtk:
                notes.append("VTK baselines: skipped (Debian's python3-vtk9 is not installed)")
            drawn = [v for v in volumes if v.edge in DRAW_SIZES]
            run_recorded([t for v in drawn for t in draw_trials(v, programs, with_vtk, results, renderers)],
                         args.draw_rounds, "drawing", results)
    finally:
        for volume in volumes:
            volume.remove()
        if scratch.startswith("/dev/shm"):
            remove(scratch)
    if not args.no_large:
        print("the large convert", file=sys.stderr, flush=True)
        notes.extend(large_convert(programs, disk))
    remove(disk)

    print()
    print("brickvis benchmark table: %d file rounds, %d drawing rounds, fresh processes in a new random order"
          % (args.rounds, args.draw_rounds))
    print("each round. ratio = brickvis / baseline within a round: median [min-max] over the rounds; times are")
    print("medians. %d CPUs, %.1f GB memory; file rows on %s (%s), sync rows on %s (%s)." %
          (os.cpu_count(), memory_bytes()[0] / 1e9, filesystem_of(scratch), os.path.dirname(scratch),
           filesystem_of(disk), disk))
    if renderers:
        print("Drawing at %s on %s." % (VIEW_SIZE, "; ".join(sorted(renderers))))
    # Other work on the machine widens the spread; the load says how much there was.
    print("Load average (1 min) %.1f at the start, %.1f at the end." % (load_at_start, os.getloadavg()[0]))
    print()
    print_table(table_lines(results, [v.name for v in volumes]))
    for note in notes:
        print(note)
    if not args.no_store:
        store_rows = [PYTHON, os.path.join(HERE, "store_table.py"), "--build", programs.build, "--rounds",
                      str(args.rounds)] + (["--large"] if args.large_store else [])
        sys.stdout.flush()
        if subprocess.run(store_rows).returncode != 0:
            raise BenchFailure("the OME-Zarr rows failed")
    if not args.no_pair:
        sys.stdout.flush()
        pair_rows = [PYTHON, os.path.join(HERE, "pair_table.py"), "--build", programs.build, "--rounds",
                     str(args.draw_rounds)]
        if subprocess.run(pair_rows).returncode != 0:
            raise BenchFailure("the brick pair rows failed")
    print("(%.0f s)" % (time.time() - started))
    return 0


def exit_with(main, program):
    """Exits with main's status, or with 1 and one line when a benchmark failed."""
    try:
        sys.exit(main())
    except BenchFailure as failure:
        print("%s: %s" % (program, failure), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    exit_with(main, "table.py")
