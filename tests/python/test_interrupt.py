"""Ctrl-C while the module reads or writes a pair: the call stops with
KeyboardInterrupt at the plug-in's next progress line, an export before it
replaced the pair, and leaves nothing written."""
import os
import signal

import numpy as np
import pytest

import brickvis

OLD = np.linspace(0, 1, 24 * 24 * 24).reshape(24, 24, 24)
NEW = OLD[::-1].copy()


class CtrlC:
    """A sys.stdout that sends the process SIGINT, as Ctrl-C does, when it is
    handed the plug-in's line that begins with `line`: before the plug-in has
    written its first progress line."""

    def __init__(self, line):
        self.line = line
        self.pressed = False
        self.text = ""

    def write(self, text):
        self.text += text
        if not self.pressed and text.startswith(self.line):
            self.pressed = True
            signal.raise_signal(signal.SIGINT)

    def flush(self):
        pass


@pytest.fixture(autouse=True)
def ctrl_c_raises_keyboard_interrupt():
    """Python turns SIGINT into KeyboardInterrupt only where it was not
    ignored when the interpreter started; a job started in the background
    inherits it ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def folder_state(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


@pytest.mark.parametrize("write, name", [
    (brickvis.write, "v.datavolume.brk"),
    (brickvis.write_selection, "v.selectionvolume.brk"),
], ids=["data", "selection"])
def test_an_interrupted_write_leaves_the_old_pair_and_nothing_else(tmp_path, monkeypatch, write, name):
    path = tmp_path / name
    write(str(path), OLD, quiet=True)
    before = folder_state(tmp_path)
    ctrl_c = CtrlC("Saving file:")
    monkeypatch.setattr("sys.stdout", ctrl_c)
    with pytest.raises(KeyboardInterrupt):
        write(str(path), NEW)
    assert ctrl_c.pressed and "Success saving file." not in ctrl_c.text
    assert folder_state(tmp_path) == before


def test_an_interrupted_read_returns_nothing_and_the_next_call_works(tmp_path, monkeypatch, capsys):
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), OLD, quiet=True)
    ctrl_c = CtrlC("Loading file:")
    with monkeypatch.context() as patched:
        patched.setattr("sys.stdout", ctrl_c)
        with pytest.raises(KeyboardInterrupt):
            brickvis.read(str(path))
    assert ctrl_c.pressed and "Success loading file." not in ctrl_c.text
    # The plug-ins' console works again, and so does the module.
    volume = brickvis.read(str(path))
    assert capsys.readouterr().out.endswith("Success loading file.\n\n")
    np.testing.assert_array_equal(volume.values, brickvis.read(str(path), quiet=True).values)
