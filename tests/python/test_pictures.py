"""Pictures of the module against those of brickvis render, byte for byte."""
import subprocess

import numpy as np
import pytest

import brickvis
from conftest import PROGRAM, run_brickvis, smooth_volume

SIZE = (96, 72)


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    path = tmp_path_factory.mktemp("pictures") / "v.datavolume.brk"
    brickvis.write(str(path), smooth_volume((24, 20, 28)), scale=(1, 1, 1.5), quiet=True)
    return path


def cli_picture(tmp_path, pair, args):
    out = tmp_path / "cli.png"
    run_brickvis("render", pair, "-o", out, "--size", "%dx%d" % SIZE, *args)
    return out.read_bytes()


def our_picture(tmp_path, image):
    assert image.dtype == np.uint8 and image.shape == (SIZE[1], SIZE[0], 4)
    out = tmp_path / "py.png"
    brickvis.save_png(image, str(out))
    return out.read_bytes()


# (case, options of brickvis render, arguments of brickvis.render)
RENDER_CASES = [
    ("plain", [], {}),
    ("threshold and a rotation", ["--select", "threshold:0.6", "--drag", "data:rotate:0,0:0.4,0.2"],
     {"selection": "threshold:0.6", "drags": ["data:rotate:0,0:0.4,0.2"]}),
    ("box, attached and moved", ["--select", "box:2,2,2,12,10,9", "--attach", "0.3,0.2,0.5",
                                 "--drag", "selection:translate:0,0:-0.2,0.1", "--drag", "data:scale:0,0:0,0.3"],
     {"selection": "box:2,2,2,12,10,9", "attach": (0.3, 0.2, 0.5),
      "drags": ["selection:translate:0,0:-0.2,0.1", "data:scale:0,0:0,0.3"]}),
    ("attached at its own depth", ["--select", "threshold:0.5", "--attach", "-0.4,0.3"],
     {"selection": "threshold:0.5", "attach": (-0.4, 0.3)}),
    ("colour map and maximum intensity", ["--colormap", "viridis", "--mode", "mip"],
     {"colormap": "viridis", "mode": "mip"}),
    ("surface in a window", ["--mode", "iso:0.55", "--colormap", "magma", "--window", "0.25:0.75"],
     {"mode": "iso:0.55", "colormap": "magma", "window": (0.25, 0.75)}),
    ("opacity ramp as text", ["--opacity", "0.3:0.9", "--select", "threshold:0.7"],
     {"opacity": "0.3:0.9", "selection": "threshold:0.7"}),
    ("a clean figure: scale bar, axes and a measure", ["--overlays", "none", "--scale-bar", "--axes",
                                                       "--measure", "1,2,3:20,15,22"],
     {"overlays": "none", "scale_bar": True, "axes": True, "measure": ((1, 2, 3), (20, 15, 22))}),
    ("a measure as text over the ring", ["--measure", "0,0,0:27,19,23"], {"measure": "0,0,0:27,19,23"}),
    ("clipped by a box and a plane", ["--clip", "box:2,2,2,20,16,20", "--clip", "plane:1,0,1,14"],
     {"clip": ["box:2,2,2,20,16,20", "plane:1,0,1,14"]}),
    ("a surface cut by a plane given as text", ["--mode", "iso:0.5", "--clip", "plane:0,0,-1,-14"],
     {"mode": "iso:0.5", "clip": "plane:0,0,-1,-14"}),
]


@pytest.mark.parametrize("case, args, kwargs", RENDER_CASES, ids=[c for c, _, _ in RENDER_CASES])
def test_render_draws_the_picture_of_brickvis_render(tmp_path, pair, case, args, kwargs):
    image = brickvis.render(brickvis.read(str(pair), quiet=True), size=SIZE, quiet=True, **kwargs)
    assert our_picture(tmp_path, image) == cli_picture(tmp_path, pair, args)


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    path = tmp_path_factory.mktemp("store") / "v.ome.zarr"
    values = ((smooth_volume((24, 20, 28)) + 2) * 1000).astype(np.uint16)
    brickvis.write_ome_zarr(str(path), values, scale=(1, 1, 1.5), chunks=(16, 16, 16))
    return path


# (case, the argument of brickvis render given the pair and the store, its
# options, the volume of brickvis.render, its arguments): volumes given by
# their names, drawn as the command draws them, through the cache of their
# bricks but for the pair, which fits whole.
NAMED_CASES = [
    ("a store by its path", lambda p, s: s, ["--cache-memory", "4M"],
     lambda p, s: str(s), {"cache_memory": "4M"}),
    ("a Store, waited for within a budget", lambda p, s: s, ["--cache-memory", "4M", "--budget", "30"],
     lambda p, s: brickvis.open(str(s)), {"cache_memory": 4 << 20, "budget": 30}),
    ("a store measured in its spacing", lambda p, s: s,
     ["--cache-memory", "4M", "--scale-bar", "--measure", "1,2,3:20,15,22", "--mode", "mip"],
     lambda p, s: s, {"cache_memory": "4M", "scale_bar": True, "measure": "1,2,3:20,15,22", "mode": "mip"}),
    ("a synthetic volume selected and turned", lambda p, s: "synthetic:256",
     ["--cache-memory", "8M", "--select", "threshold:0.6", "--drag", "data:rotate:0,0:0.4,0.2",
      "--opacity", "0.2:0.8"],
     lambda p, s: "synthetic:256",
     {"cache_memory": 8 << 20, "selection": "threshold:0.6", "drags": ["data:rotate:0,0:0.4,0.2"],
      "opacity": (0.2, 0.8)}),
    ("a pair by its path, its selection attached", lambda p, s: p,
     ["--select", "box:2,2,2,12,10,9", "--attach", "0.3,0.2,0.5", "--drag", "selection:rotate:0,0:0.3,0.3"],
     lambda p, s: p, {"selection": "box:2,2,2,12,10,9", "attach": (0.3, 0.2, 0.5),
                      "drags": ["selection:rotate:0,0:0.3,0.3"]}),
]


@pytest.mark.parametrize("case, argument, args, volume, kwargs", NAMED_CASES, ids=[c[0] for c in NAMED_CASES])
def test_a_volume_given_by_its_name_is_drawn_as_brickvis_render_draws_it(tmp_path, pair, store, case, argument,
                                                                         args, volume, kwargs):
    image = brickvis.render(volume(pair, store), size=SIZE, quiet=True, **kwargs)
    assert our_picture(tmp_path, image) == cli_picture(tmp_path, argument(pair, store), args)


def test_a_selection_volume_is_drawn_as_render_draws_its_pair(tmp_path, pair):
    # A selection of the data's size in its own scale, as a pair brings it.
    mask = np.zeros((24, 20, 28), bool)
    mask[6:18, 4:16, 8:22] = True
    selection = tmp_path / "s.selectionvolume.brk"
    brickvis.write_selection(str(selection), mask, scale=(2, 2, 2), quiet=True)
    drags = ["selection:rotate:0,0:0.3,0.3"]
    image = brickvis.render(brickvis.read(str(pair), quiet=True), selection=brickvis.read(str(selection), quiet=True),
                            size=SIZE, drags=drags, quiet=True)
    cli = cli_picture(tmp_path, pair, ["--selection", selection, "--drag", drags[0]])
    assert our_picture(tmp_path, image) == cli


def test_a_selection_of_another_size_is_refused_as_render_refuses_its_pair(tmp_path, pair):
    selection = tmp_path / "half.selectionvolume.brk"
    brickvis.write_selection(str(selection), np.ones((12, 10, 14), bool), scale=(2, 2, 2), quiet=True)
    with pytest.raises(ValueError, match=r"^the selection does not have the volume's shape$"):
        brickvis.render(brickvis.read(str(pair), quiet=True), selection=brickvis.read(str(selection), quiet=True),
                        size=SIZE, quiet=True)
    cli = subprocess.run([str(PROGRAM), "render", pair, "-o", tmp_path / "cli.png", "--selection", selection,
                          "--quiet"], capture_output=True, text=True)
    assert (cli.returncode, cli.stdout) == (2, "")
    assert cli.stderr == (f"brickvis: the selection {selection} is 14 x 10 x 12 voxels, the data {pair} "
                          "28 x 20 x 24 voxels: a selection is drawn over data of its size\n")
    assert not (tmp_path / "cli.png").exists()


def test_an_rgb_picture_is_saved_as_rgb(tmp_path):
    image = pytest.importorskip("PIL.Image")
    rgba = brickvis.render(smooth_volume((8, 8, 8)), size=SIZE, quiet=True)
    brickvis.save_png(rgba[:, :, :3], tmp_path / "rgb.png")
    with image.open(tmp_path / "rgb.png") as saved:
        assert saved.mode == "RGB"
        np.testing.assert_array_equal(np.asarray(saved), rgba[:, :, :3])


@pytest.mark.parametrize("window", [None, (-0.5, 1.25)])
def test_an_array_is_drawn_as_its_written_pair(tmp_path, window):
    values = smooth_volume((16, 18, 20), seed=3)
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), values, range=window, quiet=True)
    from_pair = brickvis.render(brickvis.read(str(path), quiet=True), size=SIZE, quiet=True)
    np.testing.assert_array_equal(brickvis.render(values, range=window, size=SIZE, quiet=True), from_pair)


def test_a_selection_array_is_drawn_as_the_rule_that_selects_it(pair):
    volume = brickvis.read(str(pair), quiet=True)
    by_rule = brickvis.render(volume, selection="threshold:0.6", size=SIZE, quiet=True)
    by_array = brickvis.render(volume, selection=volume.values >= np.float32(0.6), size=SIZE, quiet=True)
    np.testing.assert_array_equal(by_array, by_rule)


def test_a_store_opened_by_a_relative_path_is_drawn_after_the_working_folder_changed(tmp_path, store, monkeypatch):
    monkeypatch.chdir(store.parent)
    opened = brickvis.open(store.name)
    monkeypatch.chdir(tmp_path)
    image = brickvis.render(opened, size=SIZE, quiet=True, cache_memory="4M")
    assert our_picture(tmp_path, image) == cli_picture(tmp_path, store, ["--cache-memory", "4M"])
