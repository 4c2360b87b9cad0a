"""Arrays written through the exporters and read back through the importers."""
import numpy as np
import pytest

import brickvis
from conftest import convert, needs_selection_importer, smooth_volume

SHAPE = (11, 13, 17)  # no axis a multiple of the 8 voxels of a brick


def expected_w(values, window=None):
    """The window rule of brickvis convert, in numpy: w = (v - low) / (high - low)
    in double, rounded once to float; at or below low (and NaN) 0, at or above
    high 1; by default the finite range (false..true for bool arrays)."""
    v = np.asarray(values).astype(np.float64)
    if window is None:
        finite = v[np.isfinite(v)]
        window = (0.0, 1.0) if values.dtype == bool else (finite.min(), finite.max()) if finite.size else (0.0, 0.0)
    low, high = window
    with np.errstate(invalid="ignore", divide="ignore"):
        inside = ((v - low) / (high - low)).astype(np.float32)
    return np.where(v > low, np.where(v < high, inside, np.float32(1)), np.float32(0))


def random_values(dtype, seed=1):
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    if dtype == bool:
        return rng.random(SHAPE) > 0.5
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, SHAPE, dtype=dtype, endpoint=True)
    return (rng.standard_normal(SHAPE) * 1000).astype(dtype)


def with_specials(values):
    """NaN and both infinities where the window rule treats them apart."""
    values = values.copy()
    values[0, 0, :3] = [np.nan, np.inf, -np.inf]
    return values


# (case, array): every element type the module reads in place or converts,
# in C and Fortran order, with negative and zero strides, in both byte orders.
ROUND_TRIP_CASES = [
    ("uint8 C order", random_values(np.uint8)),
    ("int8 Fortran order", np.asfortranarray(random_values(np.int8))),
    ("uint16 reversed x", random_values(np.uint16)[:, :, ::-1]),
    ("int16 every other z", np.concatenate([random_values(np.int16)] * 2)[::2]),
    ("uint32 axes transposed", random_values(np.uint32).transpose(1, 0, 2).copy().transpose(1, 0, 2)),
    ("int32 big-endian", random_values(np.int32).astype(">i4")),
    ("uint64 C order", random_values(np.uint64)),
    ("int64 Fortran order", np.asfortranarray(random_values(np.int64))),
    ("float16", random_values(np.float16)),
    ("float32 NaN and infinities", with_specials(random_values(np.float32))),
    ("float32 big-endian", random_values(np.float32).astype(">f4")),
    ("float64 strided view", np.pad(random_values(np.float64), 2)[2:-2, 2:-2, 2:-2]),
    ("float64 broadcast along z", np.broadcast_to(random_values(np.float64)[:1], SHAPE)),
    ("bool", random_values(bool)),
    ("bool all true", np.ones(SHAPE, bool)),
    ("flat float", np.full(SHAPE, 7.5)),
]


@pytest.mark.parametrize("case, values", ROUND_TRIP_CASES, ids=[c for c, _ in ROUND_TRIP_CASES])
def test_round_trip_keeps_w_bit_for_bit(tmp_path, case, values):
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), values, scale=(0.5, 1, 2), quiet=True)
    volume = brickvis.read(str(path), quiet=True)
    assert volume.kind == "data"
    assert volume.values.dtype == np.float32 and volume.values.shape == SHAPE
    assert volume.gradient.dtype == np.float32 and volume.gradient.shape == SHAPE + (3,)
    np.testing.assert_array_equal(volume.values, expected_w(values))
    assert volume.scale == (0.5, 1.0, 2.0)


@pytest.mark.parametrize("window", [(-200.0, 300.0), (10.0, 10.5)])
def test_a_given_range_is_the_window(tmp_path, window):
    values = random_values(np.int16)
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), values, range=window, quiet=True)
    np.testing.assert_array_equal(brickvis.read(str(path), quiet=True).values, expected_w(values, window))


def test_occupied_box_and_value_range_are_those_of_the_volume(tmp_path):
    values = np.zeros((20, 30, 40), np.float32)
    values[3:9, 4:25, 10:31] = np.linspace(0.25, 1, 6 * 21 * 21).reshape(6, 21, 21)
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), values, range=(0, 1), quiet=True)
    volume = brickvis.read(str(path), quiet=True)
    # The voxels around the values hold gradients, which makes them occupied too.
    assert volume.occupied_box == ((9.0, 3.0, 2.0), (31.0, 25.0, 9.0))
    assert volume.value_range == (0.0, 1.0)


# (element type, extra options of both): the same voxels through brickvis
# convert and through the module give the same pair, byte for byte.
CONVERT_CASES = [
    (np.uint8, {}), (np.int8, {}), (np.uint16, {}), (np.int16, {}),
    (np.uint32, {}), (np.int32, {}), (np.float32, {}), (np.float64, {}),
    (np.float32, {"range": (-0.5, 0.75)}), (np.uint16, {"scale": (0.25, 0.5, 3)}),
]


def convert_options(options):
    args = []
    if "range" in options:
        args += ["--range", "%r:%r" % options["range"]]
    if "scale" in options:
        args += ["--scale", ",".join(map(repr, options["scale"]))]
    return args


@pytest.mark.parametrize("dtype, options", CONVERT_CASES,
                         ids=[f"{np.dtype(t).name}{'-' + '-'.join(o) if o else ''}" for t, o in CONVERT_CASES])
def test_write_makes_the_pair_convert_makes(tmp_path, dtype, options):
    values = smooth_volume(SHAPE)
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        values = np.interp(values, (values.min(), values.max()), (max(info.min, -30000), min(info.max, 60000)))
    values = values.astype(dtype)
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    cli = convert(values, tmp_path / "cli" / "v.datavolume.brk", *convert_options(options))
    ours = tmp_path / "py" / "v.datavolume.brk"
    brickvis.write(str(ours), np.asfortranarray(values), quiet=True, **options)
    assert ours.read_bytes() == cli.read_bytes()
    assert ours.with_suffix(".xml").read_bytes() == cli.with_suffix(".xml").read_bytes()
    ours_read, cli_read = brickvis.read(str(ours), quiet=True), brickvis.read(str(cli), quiet=True)
    np.testing.assert_array_equal(ours_read.gradient, cli_read.gradient)
    np.testing.assert_array_equal(ours_read.values, cli_read.values)


def test_gradients_are_unit_vectors_along_the_rise_of_w(tmp_path):
    # w rises along x only: every gradient is (1, 0, 0), but where w is clamped flat.
    values = np.broadcast_to(np.arange(16, dtype=np.float32), (9, 10, 16))
    path = tmp_path / "v.datavolume.brk"
    brickvis.write(str(path), values, quiet=True)
    gradient = brickvis.read(str(path), quiet=True).gradient
    np.testing.assert_array_equal(gradient, np.broadcast_to(np.float32([1, 0, 0]), (9, 10, 16, 3)))


@needs_selection_importer
@pytest.mark.parametrize("case, values", [
    ("mask", random_values(bool)),
    ("weights", np.linspace(0, 1, np.prod(SHAPE)).reshape(SHAPE)),
], ids=["mask", "weights"])
def test_selection_round_trip(tmp_path, case, values):
    path = tmp_path / "s.selectionvolume.brk"
    brickvis.write_selection(str(path), values, scale=(2, 2, 1), quiet=True)
    selection = brickvis.read(str(path), quiet=True)
    assert selection.kind == "selection" and selection.gradient is None
    np.testing.assert_array_equal(selection.values, expected_w(values))
    assert selection.scale == (2.0, 2.0, 1.0)
    assert selection.value_range == (0.0, 1.0)


def test_file_names_may_be_paths(tmp_path):
    values = random_values(np.uint8)
    brickvis.write(tmp_path / "v.datavolume.brk", values, quiet=True)
    brickvis.write_selection(tmp_path / "s.selectionvolume.brk", values > 100, quiet=True)
    brickvis.save_png(np.zeros((2, 3, 4), np.uint8), tmp_path / "p.png")
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "p.png", "s.selectionvolume.brk", "s.selectionvolume.xml", "v.datavolume.brk", "v.datavolume.xml"]
    np.testing.assert_array_equal(brickvis.read(tmp_path / "v.datavolume.brk", quiet=True).values, expected_w(values))


def test_empty_bricks_read_as_zeros_in_memory_other_reads_used(tmp_path):
    # Small arrays come from reused heap memory: the parts of the volume
    # without stored bricks must still read as zeros.
    full, sparse = tmp_path / "full.datavolume.brk", tmp_path / "sparse.datavolume.brk"
    brickvis.write(str(full), smooth_volume((16, 16, 16)) + 5, quiet=True)
    values = np.zeros((16, 16, 16), np.float32)
    values[2:5, 3:6, 9:12] = 1
    brickvis.write(str(sparse), values, quiet=True)
    for _ in range(3):
        brickvis.read(str(full), quiet=True)
        volume = brickvis.read(str(sparse), quiet=True)
        np.testing.assert_array_equal(volume.values, expected_w(values))
        assert not volume.gradient[8:, 8:, :8].any()
