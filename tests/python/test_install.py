"""The installed module finds the installed plug-ins, from wherever the
installation is put."""
import os
import subprocess
import sys

import numpy as np
import pytest

import brickvis
from conftest import BUILD


def test_the_installed_module_reads_through_the_installed_plugins_and_reader_program(tmp_path):
    installed = tmp_path / "installed"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(installed)], check=True,
                   stdout=subprocess.DEVNULL)
    prefix = installed.rename(tmp_path / "moved")
    modules = list(prefix.glob("lib/python3*/dist-packages/brickvis*.so"))
    assert len(modules) == 1, modules
    pair = tmp_path / "v.datavolume.brk"
    brickvis.write(str(pair), np.arange(60, dtype=np.float32).reshape(3, 4, 5), quiet=True)
    # A TIFF is read by the reader program, found in the installation's bin folder.
    tifffile = pytest.importorskip("tifffile")
    pages = tmp_path / "v.tif"
    tifffile.imwrite(str(pages), np.arange(60, dtype=np.uint8).reshape(3, 4, 5), photometric="minisblack")
    script = ("import brickvis; v = brickvis.read(%r, quiet=True); print(brickvis.__file__); print(v.values.shape); "
              "print(brickvis.read_volume(%r).values.shape)" % (str(pair), str(pages)))
    env = dict(os.environ, PYTHONPATH=str(modules[0].parent))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{modules[0]}\n(3, 4, 5)\n(3, 4, 5)\n"
