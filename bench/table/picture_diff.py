"""How far apart two pictures of the same view are, as the benchmark table
gives it beside its drawing rows.

    picture_diff.py OURS.png THEIRS.png

Prints "name value" lines: diff_mean and diff_p99, the mean and the 99th
percentile of the absolute difference of the RGB values (0..255) over the
pixels that either picture covers (that differ from brickvis's background
there), then diff_all_mean and diff_all_p99, the same over the whole
picture, which the background makes look more alike. Needs numpy, and PIL
to read the files; the table runs it as a process of its own, so that the
table itself needs the standard library alone.
"""
import os
import sys

BACKGROUND = (28 / 255, 30 / 255, 38 / 255)
NAMES = ("diff_mean", "diff_p99", "diff_all_mean", "diff_all_p99")


def difference(ours, theirs):
    """The four figures of two pictures given as integer arrays of (rows,
    columns, RGB), in the same row order."""
    import numpy
    if ours.shape != theirs.shape:
        raise ValueError("the pictures are %s and %s pixels" % (ours.shape[:2], theirs.shape[:2]))
    ours, theirs = ours.astype("int16"), theirs.astype("int16")
    background = numpy.array([round(255 * c) for c in BACKGROUND], dtype="int16")
    covered = ((ours != background) | (theirs != background)).any(axis=2)
    whole = numpy.abs(ours - theirs)
    shown = whole[covered] if covered.any() else numpy.zeros(1)
    return (float(shown.mean()), float(numpy.percentile(shown, 99)), float(whole.mean()),
            float(numpy.percentile(whole, 99)))


def figure_lines(figures):
    return "\n".join("%s %.3f" % line for line in zip(NAMES, figures))


def measured(ours, theirs):
    """The four figures of two PNG files, from a process of its own."""
    from table import PYTHON, figures_of
    figures = figures_of([PYTHON, os.path.abspath(__file__), ours, theirs])
    return tuple(float(figures[name]) for name in NAMES)


def cell(figures):
    return "%.1f / %.0f (whole %.1f / %.0f)" % figures


def rgb_of_png(path):
    import numpy
    from PIL import Image
    with Image.open(path) as picture:
        return numpy.asarray(picture.convert("RGB"))


def main(argv):
    if len(argv) != 3:
        print("usage: picture_diff.py OURS.png THEIRS.png", file=sys.stderr)
        return 2
    try:
        print(figure_lines(difference(rgb_of_png(argv[1]), rgb_of_png(argv[2]))))
    except (OSError, ValueError) as failure:
        print("picture_diff.py: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
