"""The benchmark table of brickvis: every figure as a ratio to an honest
baseline, measured in fresh processes, interleaved in random order over
several rounds, with medians and spread.

    ./run bench [OPTIONS]       (builds build-bench, runs this under Xvfb)
    xvfb-run -a /usr/bin/python3 bench/table/table.py [--build DIR] [--rounds N] [--draw-rounds N]
             [--sizes 128,256,512] [--no-files] [--no-draw] [--large-draw] [--pictures DIR]
             [--no-large] [--no-store] [--large-store]

The drawing rows alone, at 256^3 and 512^3, against VTK (after a Release
build in build-bench):
    xvfb-run -a /usr/bin/python3 bench/table/table.py --build build-bench --sizes 256,512 \
        --no-files --no-large --no-store
and with --large-draw the 1024^3 store and synthetic:65536 as well.

Run by `./run bench` under Xvfb (VTK's renderers draw through GLX) with
Debian's /usr/bin/python3; the standard library is all it needs, VTK (and
its numpy) only in the renderer processes it starts (vtk_frames.py).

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
write to the disk (--no-files leaves them out). Then, when the Python module
and bench/python/read_time.py exist, `brickvis.read` of the 256^3 pairs
against `brickvis info` of them as a whole fresh process: the Python process
whole, and the read call alone (interpreter start and imports left out).
Then the drawing at 800 x 600 on Mesa's llvmpipe of the 256^3 and 512^3
volumes, each with the opacity ramp 0.02:1 and the translucent 0.02:10
(named with the ramp), against VTK's vtkFixedPointVolumeRayCastMapper and
vtkGPUVolumeRayCastMapper on the same volume from its raw file. VTK draws at
the views brickvis drew (bench_host_frames --views: the first frame's, then
the rest frames' after a drag turned the data), with brickvis's camera,
light, grey window and opacity ramp, and without the outline and the ring,
as brickvis's frames at rest are timed here:
  first     from the imported volume to its first finished frame
  full      from a paged source's placement to its first picture with every
            brick at its level, against VTK's first frame (--large-draw)
  rest      a full-detail frame; beside the ratio, the mean and 99th
            percentile of the difference between the two renderers'
            pictures of the last rest view, over the RGB values of the
            pixels either covers (the goal holds them to at most 2 and 16),
            then of the whole picture; both pictures kept in --pictures
  overlays  the same rest views drawn with the outline and the ring against
            them without: the overlays' cost
  drag      a frame during a rotate drag, overlays included (no VTK
            baseline: VTK's renderers draw at full quality here, brickvis at
            its reduced drag detail)
The peak resident memory of each drawing process follows the table.
--large-draw adds a 1024^3 dense phantom converted to an OME-Zarr store on
the disk (drawn by brickvis from the store, by VTK from the raw file) and
synthetic:65536 (brickvis alone), both within a cache of 1536 MiB; a source
bench_host_frames cannot draw is left out with its reason.
Last, a convert of a dense raw volume whose in-memory volume is larger than
half the machine's memory, asked to stream, written to the disk, with its
peak resident memory against that in-memory size (left out when convert has
no streaming option). Then the OME-Zarr rows of store_table.py (size,
convert against a dask + zarr script and a plain copy, mpirun with 1, 2 and 4
ranks, info, a Python slice), at 1024^3 and 1024 x 1024 x 512 with
--large-store. Then the brick pair rows of pair_table.py: `render` of the
512^3 phantom's pair through the cache of its bricks (with the index of its
records made first, and made already) against its import drawn dense, the
picture's time and the peak memory, on disk, and how far the pictures through
the cache lie from the dense one (picture_diff.py, as the drawing rows'
difference). store_frames.py, run on its own, times a store and
synthetic:65536 drawn through the cache (--large: a 2048^3 u16 store) in
memory control groups.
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

import picture_diff

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"
KINDS = ("dense", "sparse")
VIEW_SIZE = "800x600"
# Grey over w in 0..1, transparent up to LOW, opaque from HIGH: given to
# brickvis and to VTK alike. The first ramp's rays stop after about 21
# samples per pixel at 256^3, the translucent one's go deep (about 134).
OPACITY = "0.02:1"
TRANSLUCENT = "0.02:10"
DRAW_RAMPS = (OPACITY, TRANSLUCENT)
DRAG_FRAMES = 30
REST_FRAMES = 10
DRAW_SIZES = (256, 512)
# The large drawing rows (--large-draw): a dense phantom from an OME-Zarr
# store against VTK from its raw file, and a procedural volume far larger
# than any disk, drawn through the cache of bricks (no VTK baseline).
LARGE_STORE_EDGE = 1024
LARGE_SYNTHETIC = "synthetic:65536"
# Their cache's resident memory: the bound the large figures hold to.
LARGE_CACHE_MEMORY = "1536M"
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
    """Runs a program that prints "name value" lines and returns them as a
    dict, with its Sample under "sample"."""
    with tempfile.TemporaryFile() as out:
        sample = run(argv, stdout=out, env=env)
        out.seek(0)
        lines = out.read().decode().splitlines()
    figures = dict(line.split(" ", 1) for line in lines if " " in line)
    figures["sample"] = sample
    return figures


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


class DrawCase:
    """One volume drawn with one opacity ramp: by brickvis from source (a
    pair, a store or a synthetic name), by VTK from the raw file when there
    is one. Its views (bench_host_frames --views) are worked out once, so
    that VTK times the views brickvis timed."""

    def __init__(self, name, source, ramp, scratch, raw=None, edge=0, options=()):
        self.name, self.source, self.ramp, self.raw, self.edge = name, source, ramp, raw, edge
        self.options = list(options)
        self.views = os.path.join(scratch, "views-%s.txt" % file_name(name))

    def brickvis_command(self, programs, *extra):
        return [programs.frames, self.source, "--size", VIEW_SIZE, "--opacity", self.ramp, "--drag-frames",
                str(DRAG_FRAMES), "--rest-frames", str(REST_FRAMES)] + self.options + list(extra)

    def vtk_command(self, programs, mapper, *extra):
        return [PYTHON, programs.vtk_frames, mapper, self.raw, str(self.edge), "--views", self.views, "--size",
                VIEW_SIZE, "--opacity", self.ramp] + list(extra)


def file_name(text):
    return "".join(c if c.isalnum() else "-" for c in text).strip("-")


def draw_cases(volumes, scratch):
    return [DrawCase(v.name if ramp == OPACITY else "%s %s" % (v.name, ramp), v.pair, ramp, scratch, v.raw, v.edge)
            for v in volumes if v.edge in DRAW_SIZES for ramp in DRAW_RAMPS]


VTK_MAPPERS = (("fixed", ""), ("gpu", " gpu"))


def picture_figures(case, programs, with_vtk, folder, pictures, renderers):
    """Draws the case once in each renderer (untimed): brickvis writes its
    views and its picture of the last one, each VTK mapper its picture of
    that view and how far it lies from brickvis's, kept in pictures by
    (row suffix, case name)."""
    env = with_environment(DRAW_ENVIRONMENT)
    mine = os.path.join(folder, "%s-brickvis.png" % file_name(case.name))
    figures = figures_of(case.brickvis_command(programs, "--views", case.views, "--png", mine), env)
    require_llvmpipe(figures, "brickvis", renderers)
    if not (with_vtk and case.raw):
        return
    for mapper, row in VTK_MAPPERS:
        theirs = os.path.join(folder, "%s-vtk-%s.png" % (file_name(case.name), mapper))
        figures = figures_of(case.vtk_command(programs, mapper, "--png", theirs, "--compare", mine), env)
        require_llvmpipe(figures, "VTK " + mapper, renderers)
        pictures[(row, case.name)] = tuple(float(figures[name]) for name in picture_diff.NAMES)


def draw_trials(case, programs, with_vtk, results, renderers):
    env = with_environment(DRAW_ENVIRONMENT)
    name = case.name

    def brickvis_frames():
        figures = figures_of(case.brickvis_command(programs), env)
        require_llvmpipe(figures, "brickvis", renderers)
        rest = float(figures["rest_ms"]) / 1e3
        peak = figures["sample"].peak
        results.add("peak", name, "brickvis", peak)
        results.add("first", name, "peak", peak)
        for what in ("first", "rest", "drag") + (("full",) if "full_ms" in figures else ()):
            value = float(figures[what + "_ms"]) / 1e3
            results.add(what, name, "ms", value)
            results.add(what + " gpu", name, "ms", value)
        results.add("overlays", name, "ms", float(figures["rest_overlays_ms"]) / 1e3)
        results.add("overlays", name, "base", rest)

    def vtk(mapper, row):
        def frames():
            figures = figures_of(case.vtk_command(programs, mapper), env)
            require_llvmpipe(figures, "VTK " + mapper, renderers)
            results.add("peak", name, "vtk " + mapper, figures["sample"].peak)
            first = float(figures["first_ms"]) / 1e3
            results.add("first" + row, name, "base", first)
            results.add("full" + row, name, "base", first)
            results.add("rest" + row, name, "base", float(figures["rest_ms"]) / 1e3)
        return frames

    vtk_trials = [vtk(mapper, row) for mapper, row in VTK_MAPPERS] if with_vtk and case.raw else []
    return [brickvis_frames] + vtk_trials


def run_drawing(cases, programs, with_vtk, rounds, pictures_folder, results, pictures, renderers, label):
    """Each case's pictures, then its timed rounds, interleaved over the cases."""
    os.makedirs(pictures_folder, exist_ok=True)
    for case in cases:
        picture_figures(case, programs, with_vtk, pictures_folder, pictures, renderers)
    run_recorded([t for case in cases for t in draw_trials(case, programs, with_vtk, results, renderers)],
                 rounds, label, results)


def peak_notes(results, names):
    """Peak resident memory of the drawing processes, by case."""
    notes = []
    for name in names:
        peaks = [(who, results.get("peak", name, who)) for who in ("brickvis", "vtk fixed", "vtk gpu")]
        cells = ["%s %.0f" % (who, statistics.median(values) / 1e6) for who, values in peaks if values]
        if cells:
            notes.append("peak resident MB, %s: %s" % (name, ", ".join(cells)))
    return notes


def large_draw(programs, disk, with_vtk, rounds, pictures_folder, results, pictures, renderers):
    """The large drawing rows, made, drawn and removed one after another on
    the disk. Returns the case names drawn and the notes to print; a source
    that bench_host_frames cannot draw yet is left out with its reason."""
    names, notes = [], []
    volume = Volume("dense", LARGE_STORE_EDGE, disk)
    store = os.path.join(disk, "dense%d.ome.zarr" % LARGE_STORE_EDGE)
    size = "x".join(3 * [str(LARGE_STORE_EDGE)])
    needed = 3 * LARGE_STORE_EDGE ** 3
    free = shutil.disk_usage(disk).free
    paged = ["--cache-memory", LARGE_CACHE_MEMORY]
    cases = [DrawCase("synthetic 65536^3", LARGE_SYNTHETIC, OPACITY, disk, options=paged)]
    if free < needed:
        notes.append("large store drawing: skipped, %.1f GB free on %s, %.1f GB needed" %
                     (free / 1e9, disk, needed / 1e9))
    else:
        cases.insert(0, DrawCase("store %d^3" % LARGE_STORE_EDGE, store, OPACITY, disk, volume.raw, LARGE_STORE_EDGE,
                                 paged))
    try:
        if len(cases) == 2:
            run([programs.volume_maker, "dense", str(LARGE_STORE_EDGE), volume.raw])
            run([programs.brickvis, "convert", volume.raw, "--size", size, "--type", "u8"] + programs.full_range +
                [store])
        for case in cases:
            try:
                run_drawing([case], programs, with_vtk, rounds, pictures_folder, results, pictures, renderers,
                            "drawing " + case.name)
                names.append(case.name)
            except BenchFailure as failure:
                reason = str(failure)
                notes.append("%s: left out, %s" % (case.name, reason[reason.find(" exited with ") + 1:]))
    finally:
        remove(volume.raw, store)
    return names, notes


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
    ("full", "first full-detail picture", "VTK fixed-point first"),
    ("full gpu", "first full-detail picture", "VTK GPU first"),
    ("rest", "frame at rest", "VTK fixed-point"),
    ("rest gpu", "frame at rest", "VTK GPU"),
    ("overlays", "rest, outline and ring", "rest without them"),
    ("drag", "frame during a drag", None),
]

GOAL_VOLUME = "dense 256^3"
# The most each ratio should be, on GOAL_VOLUME.
RATIO_GOALS = {"convert": 1.5, "info": 4.0, "copy": 2.5, "read": 1.3, "read call": 1.3, "rest": 0.5,
               "rest gpu": 1 / 3}
# The most each ratio should be, by row and case: the translucent ramp at both sizes.
CASE_RATIO_GOALS = {("rest", "dense %d^3 %s" % (edge, TRANSLUCENT)): 1 / 3 for edge in DRAW_SIZES}
# The most the mean and the 99th percentile of the difference between
# brickvis's and VTK's pictures of one view may be, in levels of 0..255.
PICTURE_GOALS = (2.0, 16.0)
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
    if ratio is not None and (row, volume) in CASE_RATIO_GOALS:
        limit = CASE_RATIO_GOALS[(row, volume)]
        goals.append("ratio <= %.2g %s" % (limit, verdict(ratio <= limit)))
    if (row, volume) in TIME_GOALS:
        limit = TIME_GOALS[(row, volume)]
        goals.append("<= %s ms %s" % (milliseconds(limit), verdict(seconds <= limit)))
    if (row, volume) in RATE_GOALS:
        rate = RATE_GOALS[(row, volume)]
        goals.append(">= %d frames/s %s" % (rate, verdict(1 / seconds >= rate)))
    return "; ".join(goals)


def picture_cell(pictures, row, volume):
    """The difference between brickvis's and the baseline's pictures of the
    last rest view, on the rows at rest."""
    if not row.startswith("rest") or (row[len("rest"):], volume) not in pictures:
        return ""
    mean, p99, all_mean, all_p99 = pictures[(row[len("rest"):], volume)]
    met = mean <= PICTURE_GOALS[0] and p99 <= PICTURE_GOALS[1]
    return "%.1f / %.0f %s (whole %.1f / %.0f)" % (mean, p99, verdict(met), all_mean, all_p99)


def table_lines(results, volumes, pictures=None):
    """The table's cells, line by line. A row whose baseline was not run
    (VTK missing) keeps brickvis's time, once."""
    pictures = pictures or {}
    lines = [("figure", "volume", "brickvis ms", "CPUs", "peak MB", "baseline", "base ms", "ratio median [min-max]",
              "goal", "picture diff mean / p99, covered (whole)")]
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
                                      goals_of(row, volume, seconds, statistics.median(ratios)),
                                      picture_cell(pictures, row, volume)))
            elif baseline:
                lines.append(cells + (baseline, "", "not run", goals_of(row, volume, seconds, None), ""))
            else:
                rates = [1 / m for m in measured]
                lines.append(cells + ("", "", median_and_range(rates, 1) + " frames/s",
                                      goals_of(row, volume, seconds, None), ""))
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


def vtk_importable():
    return subprocess.run([PYTHON, "-c", "import vtk"], capture_output=True).returncode == 0


def python_rows(volumes, programs, rounds, results, notes):
    """brickvis.read of the 256^3 pairs, when the module and its script are built."""
    readable = [v for v in volumes if v.edge == 256]
    if not readable:
        notes.append("python brickvis.read: left out, it reads the 256^3 volumes")
    elif programs.can_time_python_read():
        run_recorded([t for v in readable for t in python_trials(v, programs, results)], rounds, "python", results)
    else:
        notes.append("python brickvis.read: skipped (no module in %s or no %s)" %
                     (programs.python_module, os.path.relpath(programs.python_read, ROOT)))


def parse_arguments():
    parser = argparse.ArgumentParser(description="brickvis's benchmark table")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--draw-rounds", type=int, default=5)
    parser.add_argument("--sizes", default="128,256,512")
    parser.add_argument("--no-files", action="store_true", help="leave out the file and Python rows")
    parser.add_argument("--no-draw", action="store_true", help="leave out the drawing rows")
    parser.add_argument("--large-draw", action="store_true",
                        help="add the drawing of a %d^3 store and of %s" % (LARGE_STORE_EDGE, LARGE_SYNTHETIC))
    parser.add_argument("--pictures", help="where the drawing rows' pictures go (default BUILD/bench-pictures)")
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
    # The pairs and raw files, and the output of one convert or copy at a
    # time; the drawing rows alone read each file once, from the disk.
    in_memory = None if args.no_files else scratch_folder(2 * sum(dense_pairs) + max(dense_pairs))
    scratch = in_memory or os.path.join(disk, "volumes")
    os.makedirs(scratch, exist_ok=True)
    if scratch.startswith(disk) and not args.no_files:
        print("table.py: /dev/shm has no room; the file rows write to the disk", file=sys.stderr)
    volumes = [Volume(kind, edge, scratch) for edge in sizes for kind in KINDS]
    results = Measurements()
    renderers = set()
    notes = []
    drawn = []
    picture_diffs = {}
    pictures = os.path.abspath(args.pictures or os.path.join(programs.build, "bench-pictures"))
    with_vtk = not args.no_draw and vtk_importable()
    if not args.no_draw and not with_vtk:
        notes.append("VTK baselines: skipped (Debian's python3-vtk9 is not installed)")
    started = time.time()
    load_at_start = os.getloadavg()[0]
    try:
        print("making the volumes", file=sys.stderr, flush=True)
        for volume in volumes:
            volume.make(programs)
            print("  made %s" % volume.name, file=sys.stderr, flush=True)
        shares = ", ".join("%s %.1f %%" % (v.name, 100 * v.stored_share()) for v in volumes if v.kind == "sparse")
        notes.append("bricks stored: dense volumes 100 %%; %s" % shares)
        if not args.no_files:
            trials = [t for v in volumes for t in file_trials(v, programs, disk, results)]
            run_recorded(trials, args.rounds, "files", results)
            python_rows(volumes, programs, args.rounds, results, notes)

        if not args.no_draw:
            cases = draw_cases(volumes, scratch)
            run_drawing(cases, programs, with_vtk, args.draw_rounds, pictures, results, picture_diffs, renderers,
                        "drawing")
            drawn.extend(case.name for case in cases)
    finally:
        for volume in volumes:
            volume.remove()
        if scratch.startswith("/dev/shm"):
            remove(scratch)
    if args.large_draw:
        print("the large drawing", file=sys.stderr, flush=True)
        os.makedirs(disk, exist_ok=True)
        names, large_notes = large_draw(programs, disk, with_vtk, args.draw_rounds, pictures, results, picture_diffs,
                                        renderers)
        drawn.extend(names)
        notes.extend(large_notes)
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
    names = list(dict.fromkeys([v.name for v in volumes] + drawn))
    print_table(table_lines(results, names, picture_diffs))
    for note in notes + peak_notes(results, drawn):
        print(note)
    if drawn:
        print("Drawing rows: brickvis and VTK at the same views, light, ramp and window; \"frame at rest\" without")
        print("outline or ring, as VTK draws; the picture difference is over the RGB values of the pixels either")
        print("picture covers (then of the whole picture), at the last rest view (both pictures in %s)." % pictures)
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
