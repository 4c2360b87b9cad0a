"""What the module refuses, with which exception and message, and what a
failure leaves behind: nothing."""
import contextlib
import os
import pathlib
import re
import resource
import signal
import socket
import stat

import numpy as np
import pytest

import brickvis

GOOD = np.zeros((2, 3, 4), np.float32)


def write_scratch_pairs(folder):
    brickvis.write(str(folder / "good.datavolume.brk"), GOOD + 1, quiet=True)
    (folder / "v.nrrd").write_bytes(b"NRRD0004\ntype: uchar\ndimension: 3\nsizes: 12 2 2\nencoding: raw\n\n" +
                                    bytes(48))
    (folder / "bad.datavolume.xml").write_text("<volume><size x='4'")
    (folder / "bad.datavolume.brk").write_bytes(b"")
    (folder / "lonely.datavolume.brk").write_bytes(b"")
    (folder / "cut.datavolume.xml").write_text("<volume><size x='8' y='8' z='8'/><blocks>2</blocks></volume>")
    (folder / "cut.datavolume.brk").write_bytes(bytes(8204))
    (folder / "folder.datavolume.brk").mkdir()


def good_volume(folder):
    return brickvis.read(str(folder / "good.datavolume.brk"), quiet=True)


# (case, call of the module given a scratch folder that holds a good pair, a
# pair with a malformed header, a brick file without one, a brick file with
# one of the two records its header declares, a folder named as a brick
# file and a 12 x 2 x 2 NRRD file; exception, message pattern)
ERROR_CASES = [
    ("2D values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.zeros((3, 4))), ValueError,
     r"^values must be a 3D array shaped \(depth, height, width\), not a 2D array of shape \(3, 4\)$"),
    ("4D values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.zeros((1, 2, 3, 4))), ValueError,
     r"not a 4D array of shape \(1, 2, 3, 4\)$"),
    ("a number", lambda d: brickvis.write(str(d / "v.datavolume.brk"), 5.0), ValueError,
     r"not a 0D array of shape \(\)$"),
    ("empty values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.zeros((0, 3, 3))), ValueError,
     r"^values have no voxels: their shape is \(0, 3, 3\)$"),
    ("complex values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.zeros((2, 2, 2), complex)),
     ValueError, r"^values must be real numbers, but they are complex numbers \(dtype complex128\)"),
    ("object values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.empty((2, 2, 2), object)),
     ValueError, r"^values must be real numbers, but they are Python objects \(dtype object\), not numbers$"),
    ("text values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), np.full((2, 2, 2), "a")), ValueError,
     r"^values must be real numbers, but they are text \(dtype <U1\), not numbers$"),
    ("datetime values", lambda d: brickvis.write(str(d / "v.datavolume.brk"),
                                                  np.zeros((2, 2, 2), "datetime64[s]")), ValueError,
     r"^values must be real numbers, but they are no real numbers \(dtype datetime64\[s\]\)$"),
    ("complex selection", lambda d: brickvis.write_selection(str(d / "s.selectionvolume.brk"),
                                                             np.ones((2, 2, 2), np.complex64)), ValueError,
     r"^values must be real numbers, but they are complex numbers"),
    ("selection name for data", lambda d: brickvis.write(str(d / "v.selectionvolume.brk"), GOOD), ValueError,
     r"^write writes datavolume\.brk pairs: the name must end in datavolume\.brk, not .*v\.selectionvolume\.brk$"),
    ("data name for a selection", lambda d: brickvis.write_selection(str(d / "v.datavolume.brk"), GOOD),
     ValueError, r"^write_selection writes selectionvolume\.brk pairs: the name must end in selectionvolume\.brk"),
    ("a Volume for values", lambda d: brickvis.write(str(d / "v.datavolume.brk"), good_volume(d)), ValueError,
     r"^values must be an array, not a Volume: pass its values, with range=\(0, 1\) to keep its w as they are$"),
    ("inverted range", lambda d: brickvis.write(str(d / "v.datavolume.brk"), GOOD, range=(2, 1)), ValueError,
     r"^range must be two finite numbers \(low, high\) with low below high$"),
    ("infinite range", lambda d: brickvis.write(str(d / "v.datavolume.brk"), GOOD, range=(0, np.inf)),
     ValueError, r"^range must be two finite numbers"),
    ("two scale factors", lambda d: brickvis.write(str(d / "v.datavolume.brk"), GOOD, scale=(1, 1)), ValueError,
     r"^scale must be three positive finite numbers \(x, y, z\)$"),
    ("zero scale", lambda d: brickvis.write(str(d / "v.datavolume.brk"), GOOD, scale=(1, 0, 1)), ValueError,
     r"^scale must be three positive finite numbers"),
    ("no importer for the name", lambda d: brickvis.read(str(d / "v.png")), ValueError,
     r"^no importer accepts .*v\.png$"),
    ("missing pair", lambda d: brickvis.read(str(d / "none.datavolume.brk"), quiet=True), OSError,
     r"^cannot read .*none\.datavolume\.brk: No such file or directory$"),
    ("a folder for a brick file", lambda d: brickvis.read(str(d / "folder.datavolume.brk"), quiet=True), OSError,
     r"^.*folder\.datavolume\.brk is a folder, not a brick file$"),
    ("missing header", lambda d: brickvis.read(str(d / "lonely.datavolume.brk"), quiet=True), OSError,
     r"^Cannot open header file: .*lonely\.datavolume\.xml$"),
    ("malformed header", lambda d: brickvis.read(str(d / "bad.datavolume.brk"), quiet=True), OSError,
     r"^Invalid header file: .*bad\.datavolume\.xml"),
    ("brick file cut short", lambda d: brickvis.read(str(d / "cut.datavolume.brk"), quiet=True), OSError,
     r"^Incomplete brick file: .*cut\.datavolume\.brk \(holds 1 of the 2 records its header declares\)$"),
    ("export into a missing folder", lambda d: brickvis.write(str(d / "no" / "v.datavolume.brk"), GOOD, quiet=True),
     OSError, r"v\.datavolume\.(brk|xml)"),
    ("render a 2D array", lambda d: brickvis.render(np.zeros((4, 4))), ValueError,
     r"^the volume's values must be a 3D array"),
    ("render with a bad rule", lambda d: brickvis.render(GOOD, selection="above:3"), ValueError, r"above:3"),
    ("render with a bad drag", lambda d: brickvis.render(GOOD, drags=["data:spin:0,0:1,1"]), ValueError,
     r"spin"),
    ("render a Volume through a range", lambda d: brickvis.render(good_volume(d), range=(0, 1)), ValueError,
     r"^range maps an array of values; a Volume's values are w already$"),
    ("render a data Volume as the selection", lambda d: brickvis.render(GOOD, selection=good_volume(d)),
     ValueError, r"^the selection must be a selection Volume$"),
    ("render a 2D selection", lambda d: brickvis.render(GOOD, selection=np.ones((2, 3))), ValueError,
     r"^the selection's values must be a 3D array"),
    ("render at a size of nothing", lambda d: brickvis.render(GOOD, size=(0, 10)), ValueError,
     r"^size must be two positive whole numbers \(width, height\)$"),
    ("render with a bad mode", lambda d: brickvis.render(GOOD, mode="xray"), ValueError, r"xray"),
    ("render with an unknown colour map", lambda d: brickvis.render(GOOD, colormap="rainbow"), ValueError,
     r"rainbow"),
    ("render with an inverted opacity ramp", lambda d: brickvis.render(GOOD, opacity=(0.8, 0.2)), ValueError,
     r"opacity"),
    ("render with a window of one number", lambda d: brickvis.render(GOOD, window=(0.5,)), ValueError,
     r"^window must be two numbers \(low, high\) or the text 'LOW:HIGH'$"),
    ("render attached at text", lambda d: brickvis.render(GOOD, attach="0,0"), ValueError,
     r"^attach must be a point \(x, y\) or \(x, y, z\)"),
    ("render attached at four numbers", lambda d: brickvis.render(GOOD, attach=(0, 0, 0, 0)), ValueError,
     r"^attach must be a point"),
    ("render attached outside the picture", lambda d: brickvis.render(GOOD, selection="threshold:0.5",
                                                                       attach=(1.5, 0)), ValueError,
     r"^bad --attach '1\.5,0': expected a point in the picture, each coordinate from -1 to 1$"),
    ("render attached without a selection", lambda d: brickvis.render(GOOD, attach=(0, 0)), ValueError,
     r"^attach attaches the selection: give a selection as well$"),
    ("render a selection of another shape", lambda d: brickvis.render(GOOD, selection=np.ones((2, 3, 5))), ValueError,
     r"^the selection does not have the volume's shape$"),
    ("render with overlays of neither kind", lambda d: brickvis.render(GOOD, overlays="some"), ValueError,
     r"^bad --overlays 'some': expected all or none$"),
    ("render measuring one voxel", lambda d: brickvis.render(GOOD, measure=((0, 0, 0),)), ValueError,
     r"^measure must be two voxels"),
    ("render measuring from a voxel of two numbers", lambda d: brickvis.render(GOOD, measure=((0, 0), (1, 1, 1))),
     ValueError, r"^measure must be two voxels"),
    ("render measuring outside the volume", lambda d: brickvis.render(GOOD, measure="0,0,0:0,0,9"), ValueError,
     r"^--measure: voxel 0,0,9 lies outside the data, "),
    ("render clipped by a number", lambda d: brickvis.render(GOOD, clip=3), ValueError,
     r"^clip must be a text as render's --clip takes it"),
    ("render clipped by a sequence of numbers", lambda d: brickvis.render(GOOD, clip=[1, 0, 0, 2]), ValueError,
     r"^clip must be a text as render's --clip takes it"),
    ("render clipped by a plane of no normal", lambda d: brickvis.render(GOOD, clip="plane:0,0,0,1"), ValueError,
     r"^bad --clip 'plane:0,0,0,1': expected plane:NX,NY,NZ,D with a normal that is not 0$"),
    ("render clipped by two boxes", lambda d: brickvis.render(GOOD, clip=["box:0,0,0,1,1,1", "box:0,0,0,2,2,2"]),
     ValueError, r"^bad --clip 'box:0,0,0,2,2,2': expected one box, given once$"),
    ("render an iso level above 1", lambda d: brickvis.render(GOOD, mode="iso:2"), ValueError,
     r"^bad --mode 'iso:2': expected iso:LEVEL with LEVEL from 0 to 1$"),
    ("render an inverted threshold", lambda d: brickvis.render(GOOD, selection="threshold:0.9:0.1"), ValueError,
     r"^bad --select 'threshold:0\.9:0\.1': expected threshold:LOW:HIGH with LOW at most HIGH$"),
    ("render a pair not there by its name", lambda d: brickvis.render(d / "none.datavolume.brk", quiet=True),
     OSError, r"^cannot read .*none\.datavolume\.brk: No such file or directory$"),
    ("render a brick file cut short by its name", lambda d: brickvis.render(str(d / "cut.datavolume.brk"),
                                                                             quiet=True), OSError,
     r"^Incomplete brick file: .*cut\.datavolume\.brk \(holds 1 of the 2 records its header declares\)$"),
    ("render a store not there", lambda d: brickvis.render(str(d / "none.ome.zarr"), quiet=True), OSError,
     r"^.*none\.ome\.zarr: no such folder$"),
    ("render a name no importer accepts", lambda d: brickvis.render(str(d / "v.nrrd"), quiet=True), ValueError,
     r"^no importer accepts .*v\.nrrd$"),
    ("render a selection pair by its name", lambda d: brickvis.render(str(d / "s.selectionvolume.brk")),
     ValueError, r"^cannot draw .*s\.selectionvolume\.brk: this is a selection pair"),
    ("render a synthetic volume without voxels", lambda d: brickvis.render("synthetic:0"), ValueError,
     r"^synthetic volume: the edge must be at least 1$"),
    ("render a named volume with a selection array", lambda d: brickvis.render("synthetic:8", selection=GOOD),
     ValueError, r"^a volume given by its name or a Store takes a selection rule \('threshold:LOW\[:HIGH\]', "
                 r"'box:X0,Y0,Z0,X1,Y1,Z1'\), not a selection Volume or array$"),
    ("render a named volume through a range", lambda d: brickvis.render("synthetic:8", range=(0, 1)), ValueError,
     r"^range maps an array of values, not a volume given by its name or a Store$"),
    ("render a named volume attached without a selection", lambda d: brickvis.render("synthetic:8", attach=(0, 0)),
     ValueError, r"^attach attaches the selection: give a selection as well$"),
    ("render an array through a cache", lambda d: brickvis.render(GOOD, cache_memory="4M"), ValueError,
     r"^cache_memory and budget are for a volume drawn through the cache of its bricks: give it by its name or "
     r"as a Store$"),
    ("render an array within a budget", lambda d: brickvis.render(GOOD, budget=1), ValueError,
     r"^cache_memory and budget are for"),
    ("render in a cache too small for any", lambda d: brickvis.render("synthetic:64", cache_memory="512K",
                                                                       quiet=True), MemoryError,
     r"^a cache of bricks needs at least 723 KB, but has 524 KB$"),
    ("render in a cache of no bytes", lambda d: brickvis.render("synthetic:8", cache_memory=0), ValueError,
     r"^bad --cache-memory '0': expected BYTES, a positive whole number with an optional K, M or G$"),
    ("render in a cache of a fraction of bytes", lambda d: brickvis.render("synthetic:8", cache_memory=1.5),
     ValueError, r"^cache_memory must be a whole number of bytes or a text as render's --cache-memory takes it "
                 r"\('256M'\)$"),
    ("render within a negative budget", lambda d: brickvis.render("synthetic:8", budget=-1), ValueError,
     r"^bad --budget '-1': expected SECONDS, a number at or above 0$"),
    ("render within a budget of text", lambda d: brickvis.render("synthetic:8", budget="1"), ValueError,
     r"^budget must be a number of seconds$"),
    ("read_volume of a name of no volume format", lambda d: brickvis.read_volume(d / "bad.datavolume.xml"),
     ValueError, r"^cannot tell the format of .*bad\.datavolume\.xml"),
    ("read_volume of a missing file", lambda d: brickvis.read_volume(d / "none.nrrd"), OSError,
     r"^cannot read .*none\.nrrd: No such file or directory$"),
    ("read_volume of a time point the file lacks", lambda d: brickvis.read_volume(d / "v.nrrd", frame=1), ValueError,
     r"v\.nrrd holds 1 time point: frame must be 0, not 1$"),
    ("read_volume of a negative channel", lambda d: brickvis.read_volume(d / "v.nrrd", channel=-1), ValueError,
     r"v\.nrrd holds 1 channel: channel must be 0, not -1$"),
    ("save a float image", lambda d: brickvis.save_png(np.zeros((4, 4, 4)), str(d / "p.png")), ValueError,
     r"^the image must be a uint8 array shaped \(height, width, 4\) of RGBA rows or \(height, width, 3\) of RGB "
     r"rows, top first$"),
    ("save a two-channel image", lambda d: brickvis.save_png(np.zeros((4, 4, 2), np.uint8), str(d / "p.png")),
     ValueError, r"^the image must be a uint8 array"),
    ("save into a missing folder", lambda d: brickvis.save_png(np.zeros((4, 4, 4), np.uint8),
                                                                str(d / "no" / "p.png")), OSError, r"p\.png"),
]


@pytest.mark.parametrize("case, call, error, message", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_refusals_say_why_and_leave_nothing(tmp_path, case, call, error, message):
    write_scratch_pairs(tmp_path)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert type(raised.value) is error
    assert re.search(message, str(raised.value)), str(raised.value)
    assert sorted(os.listdir(tmp_path)) == before


# (case, change to a data Volume read from a pair, message pattern): a
# Volume whose arrays no longer fit together is refused, not drawn.
CHANGED_VOLUME_CASES = [
    ("2D values", lambda v: setattr(v, "values", np.zeros((3, 4))), r"^the volume's values must be a 3D array"),
    ("complex values", lambda v: setattr(v, "values", v.values + 1j), r"^the volume's values must be real numbers"),
    ("no gradient", lambda v: setattr(v, "gradient", None), r"^the volume's gradient does not have the volume's"),
    ("text for a gradient", lambda v: setattr(v, "gradient", "up"), r"^the volume's gradient must be an array$"),
    ("gradient of another shape", lambda v: setattr(v, "gradient", v.gradient[:, :, 1:]),
     r"^the volume's gradient does not have the volume's shape$"),
    ("values larger than the gradient", lambda v: setattr(v, "values", np.zeros((4, 5, 6), np.float32)),
     r"^the volume's gradient does not have the volume's shape$"),
    ("two scale factors", lambda v: setattr(v, "scale", (1, 1)), r"^scale must be three positive finite numbers"),
]


@pytest.mark.parametrize("case, change, message", CHANGED_VOLUME_CASES, ids=[c[0] for c in CHANGED_VOLUME_CASES])
def test_render_refuses_a_volume_whose_arrays_do_not_fit(tmp_path, case, change, message):
    write_scratch_pairs(tmp_path)
    volume = good_volume(tmp_path)
    change(volume)
    with pytest.raises(ValueError, match=message):
        brickvis.render(volume, size=(16, 12), quiet=True)


@pytest.fixture
def small_file_limit():
    """Files of this process may grow to 64 KiB only; a larger write fails
    with EFBIG (the signal that would end the process is ignored)."""
    previous_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    previous_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, previous_limit[1]))
    yield
    resource.setrlimit(resource.RLIMIT_FSIZE, previous_limit)
    signal.signal(signal.SIGXFSZ, previous_handler)


def test_a_failed_export_raises_its_error_line_and_keeps_the_previous_pair(tmp_path, small_file_limit):
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), GOOD + 1, quiet=True)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(OSError) as raised:
        brickvis.write(str(path), np.random.default_rng(0).random((64, 64, 64)), quiet=True)
    assert "v.datavolume" in str(raised.value) and "\n" not in str(raised.value)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(path))


def make_null_device(path):
    """A node of the device /dev/null is, in the test's own folder."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs privilege")


def link_to(make_target):
    def make(path):
        make_target(path.parent / "target")
        os.symlink("target", path)
    return make


def entries(folder):
    """Each entry of the folder, a link itself: its type, inode and link
    target, and a regular file's bytes."""
    found = {}
    for entry in os.scandir(folder):
        info = os.lstat(entry.path)
        found[entry.name] = (stat.S_IFMT(info.st_mode), info.st_ino,
                             os.readlink(entry.path) if entry.is_symlink() else None,
                             pathlib.Path(entry.path).read_bytes() if stat.S_ISREG(info.st_mode) else None)
    return found


# (case, what is made at the picture's name, what save_png says of it after
# "it is ", or None when the picture replaces it)
OUTPUT_KINDS = [
    ("a FIFO", os.mkfifo, "a FIFO, not a regular file"),
    ("a character device", make_null_device, "a character device, not a regular file"),
    ("a folder", os.mkdir, "a folder, not a regular file"),
    ("a socket", make_socket, "a socket, not a regular file"),
    ("a link to a FIFO", link_to(os.mkfifo), "a link to a FIFO, not to a regular file"),
    ("a link to /dev/null", lambda p: os.symlink("/dev/null", p),
     "a link to a character device, not to a regular file"),
    ("a link to a folder", link_to(os.mkdir), "a link to a folder, not to a regular file"),
    ("a link to a regular file", link_to(lambda t: t.write_bytes(b"the user's own")), None),
    ("a link to nothing", link_to(lambda t: None), None),
]


@pytest.mark.parametrize("case, make, refusal", OUTPUT_KINDS, ids=[c[0] for c in OUTPUT_KINDS])
def test_save_png_replaces_only_files_and_links_to_files_or_to_nothing(tmp_path, case, make, refusal):
    picture = tmp_path / "p.png"
    make(picture)
    before = entries(tmp_path)
    image = np.zeros((4, 4, 4), np.uint8)
    if refusal is not None:
        with pytest.raises(OSError) as raised:
            brickvis.save_png(image, str(picture))
        assert str(raised.value) == f"cannot write {picture}: it is {refusal}"
        assert entries(tmp_path) == before
        return
    brickvis.save_png(image, str(picture))
    assert stat.S_ISREG(os.lstat(picture).st_mode)
    assert picture.read_bytes()[1:4] == b"PNG"
    after = entries(tmp_path)
    del before["p.png"], after["p.png"]
    assert after == before


@contextlib.contextmanager
def little_address_space():
    """This process may take only 200 MB more than it has now, while the block runs."""
    previous = resource.getrlimit(resource.RLIMIT_AS)
    size = int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (size + (200 << 20), previous[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, previous)


def test_write_counts_the_memory_of_its_bricks_before_it_makes_them(tmp_path):
    # 64 MB of w fit in the room, the 300 MB of bricks of a dense volume do not.
    values = np.random.default_rng(0).random((256, 256, 256), dtype=np.float32) + 0.5
    with pytest.raises(MemoryError, match=r"^the bricks of 256 x 256 x 256 voxels needs 309 MB of memory"):
        with little_address_space():
            brickvis.write(str(tmp_path / "dense.datavolume.brk"), values, quiet=True)
    assert os.listdir(tmp_path) == []
