"""The plug-ins' console lines in Python: on sys.stdout as they wrote them,
or nowhere when quiet (the module's own work on its arrays says nothing);
and Python runs on while the module works."""
import sys
import threading

import numpy as np
import pytest

import brickvis

ONE_BRICK = np.linspace(0, 1, 8 * 8 * 8, dtype=np.float32).reshape(8, 8, 8)

RESIZE = ("Resizing volume ...\n"
          "Volume dimensions: (8,8,8)\n"
          "Volume blocks: (1,1,1)\n"
          "Success resizing volume.\n")


def one_brick_pair(folder):
    path = folder / "v.datavolume.brk"
    brickvis.write(str(path), ONE_BRICK, quiet=True)
    return path


def test_read_prints_the_importers_lines_on_sys_stdout(tmp_path, capsys):
    path = one_brick_pair(tmp_path)
    brickvis.read(str(path))
    assert capsys.readouterr() == (f"Loading file: {path} ... \n"
                                   "Volume dimensions: (8,8,8)\n" + RESIZE + RESIZE +
                                   "  0 %\r  100 %\r"
                                   "Success loading file.\n\n", "")


def test_write_prints_the_exporters_lines_on_sys_stdout(tmp_path, capsys):
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), ONE_BRICK)
    assert capsys.readouterr() == (f"Saving file: {path} ... \n"
                                   "Volume dimensions: (8,8,8)\n"
                                   "  0 %\r"
                                   "Success saving file.\n\n", "")


def test_render_of_arrays_prints_nothing(capsys):
    # Nothing is imported or exported: the module loads the arrays itself.
    brickvis.render(ONE_BRICK, selection=ONE_BRICK > 0.5, size=(16, 12))
    assert capsys.readouterr() == ("", "")


def test_render_by_name_prints_what_the_import_and_the_selection_print(tmp_path, capsys):
    path = one_brick_pair(tmp_path)
    brickvis.read(str(path))
    imported = capsys.readouterr().out
    brickvis.render(str(path), selection="threshold:0.5", size=(16, 12))
    assert capsys.readouterr() == (imported + "selected 256 voxels\n", "")


@pytest.mark.parametrize("call", [
    lambda path: brickvis.read(str(path), quiet=True),
    lambda path: brickvis.write(str(path), ONE_BRICK, quiet=True),
    lambda path: brickvis.render(ONE_BRICK, size=(16, 12), quiet=True),
    lambda path: brickvis.render(path, selection="threshold:0.5", size=(16, 12), quiet=True),
    lambda path: brickvis.render("synthetic:16", size=(16, 12), quiet=True),
], ids=["read", "write", "render", "render by name", "render through the cache"])
def test_quiet_calls_print_nothing(tmp_path, capsys, call):
    path = one_brick_pair(tmp_path)
    capsys.readouterr()
    call(path)
    assert capsys.readouterr() == ("", "")


def test_a_failed_import_raises_its_error_line_instead_of_printing_it(tmp_path, capsys):
    path = tmp_path / "v.datavolume.brk"
    path.write_bytes(b"")
    with pytest.raises(OSError, match=r"^Cannot open header file: .*v\.datavolume\.xml$"):
        brickvis.read(str(path))
    assert capsys.readouterr() == (f"Loading file: {path} ... \n", "")


def test_lines_go_to_the_sys_stdout_of_the_moment(tmp_path, monkeypatch):
    class Lines:
        text = ""

        def write(self, text):
            self.text += text

        def flush(self):
            pass

    path = one_brick_pair(tmp_path)
    lines = Lines()
    monkeypatch.setattr("sys.stdout", lines)
    brickvis.read(str(path))
    assert lines.text.startswith(f"Loading file: {path} ... \n")


def test_a_failing_sys_stdout_does_not_fail_the_call(tmp_path, monkeypatch):
    class Broken:
        def write(self, text):
            raise OSError("the notebook went away")

    path = one_brick_pair(tmp_path)
    monkeypatch.setattr("sys.stdout", Broken())
    assert brickvis.read(str(path)).values.shape == (8, 8, 8)


def test_a_sys_stdout_that_calls_brickvis_gets_an_error_not_a_hang(tmp_path, monkeypatch):
    path = one_brick_pair(tmp_path)
    refusals = []

    class Reentrant:
        def write(self, text):
            try:
                brickvis.read(str(path), quiet=True)
            except RuntimeError as refusal:
                refusals.append(str(refusal))

        def flush(self):
            pass

    monkeypatch.setattr("sys.stdout", Reentrant())
    assert brickvis.read(str(path)).values.shape == (8, 8, 8)
    assert refusals and set(refusals) == {"brickvis was called while one of its calls runs on this thread"}


@pytest.fixture
def long_switch_interval():
    """Python hands the GIL to another thread only when this one lets it go."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(30)
    yield
    sys.setswitchinterval(previous)


def test_other_python_threads_run_while_a_read_runs(tmp_path, monkeypatch, long_switch_interval):
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), np.random.default_rng(0).random((64, 64, 64)), quiet=True)
    loading = threading.Event()
    in_call = [False]
    seen_in_call = []

    class Lines:
        def write(self, text):
            if text.startswith("Loading file:"):
                loading.set()

        def flush(self):
            pass

    def watch():
        loading.wait()
        seen_in_call.append(in_call[0])

    monkeypatch.setattr("sys.stdout", Lines())
    watcher = threading.Thread(target=watch)
    watcher.start()
    in_call[0] = True
    brickvis.read(str(path))
    in_call[0] = False
    watcher.join()
    # Woken by the first line, the watcher ran before the read returned.
    assert seen_in_call == [True]


def test_concurrent_calls_from_threads_each_get_their_volume(tmp_path):
    paths = []
    for i in range(4):
        paths.append(tmp_path / f"v{i}.datavolume.brk")
        brickvis.write(str(paths[-1]), ONE_BRICK * (i + 1), range=(0, 4), quiet=True)
    results = [None] * len(paths)

    def read(i):
        results[i] = brickvis.read(str(paths[i]), quiet=True).values

    threads = [threading.Thread(target=read, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, values in enumerate(results):
        np.testing.assert_array_equal(values, np.float32(ONE_BRICK * (i + 1) / 4))
