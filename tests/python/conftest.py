"""What the brickvis module's tests share: the build the module comes from,
its brickvis program, and volumes written as raw files for that program.

Run with Debian's interpreter and the build's module on the path:
    PYTHONPATH=build/python /usr/bin/python3 -m pytest tests/python
"""
import pathlib
import subprocess

import numpy as np
import pytest

import brickvis

# The module lies in <build>/python; the program and plug-ins beside it.
BUILD = pathlib.Path(brickvis.__file__).resolve().parent.parent
PROGRAM = BUILD / "brickvis"
PLUGINS = BUILD / "plugins"

# Voxel types of brickvis convert and the numpy types of the same values.
CONVERT_TYPES = {
    np.dtype(np.uint8): "u8", np.dtype(np.int8): "i8",
    np.dtype(np.uint16): "u16", np.dtype(np.int16): "i16",
    np.dtype(np.uint32): "u32", np.dtype(np.int32): "i32",
    np.dtype(np.float32): "f32", np.dtype(np.float64): "f64",
}


def run_brickvis(*args):
    """Runs the build's brickvis program; its standard output when it succeeds."""
    result = subprocess.run([str(PROGRAM), *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, f"brickvis {' '.join(map(str, args))} failed:\n{result.stderr}"
    return result.stdout


def convert(values, out, *options):
    """The pair brickvis convert makes of the array's voxels as a raw file:
    x fastest, then y, then z, little-endian."""
    values = np.asarray(values)
    raw = out.parent / (out.name + ".raw")
    raw.write_bytes(np.ascontiguousarray(values, dtype=values.dtype.newbyteorder("<")).tobytes())
    depth, height, width = values.shape
    run_brickvis("convert", raw, "--size", f"{width}x{height}x{depth}", "--type", CONVERT_TYPES[values.dtype],
                 *options, out)
    return out


def smooth_volume(shape, seed=0):
    """A smooth field with some noise: gradients that point every way."""
    rng = np.random.default_rng(seed)
    z, y, x = np.meshgrid(*(np.arange(n, dtype=np.float64) for n in shape), indexing="ij")
    return np.sin(x / 3.0) * np.cos(y / 4.0) + np.sin(z / 5.0) + 0.05 * rng.random(shape)


def has_plugin(name):
    return (PLUGINS / f"{name}.so").exists()


needs_selection_importer = pytest.mark.skipif(
    not has_plugin("brick_selection_importer"), reason="the build has no selection importer plug-in")
