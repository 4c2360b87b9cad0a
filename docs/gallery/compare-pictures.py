"""Compares pictures of the same scenes drawn by two builds of brickvis:

    compare-pictures.py OLD_FOLDER NEW_FOLDER

For every PNG in OLD_FOLDER with a namesake in NEW_FOLDER, prints the mean
absolute difference over the RGB channels of every pixel, and its 99th
percentile, in 8-bit levels, with "same" when the mean is at most 2 and the
99th percentile at most 16 (the tolerance within which two pictures are the
same picture), otherwise "DIFFERENT". Exits 1 when any pair differs or a
picture has no namesake or another size; 2 for a usage error.
"""
import os
import sys

import numpy as np
from PIL import Image

MEAN_LIMIT = 2.0
PERCENTILE_LIMIT = 16.0


def rgb(path):
    with Image.open(path) as picture:
        return np.asarray(picture.convert("RGB"), dtype=np.int16)


def difference(old, new):
    """Mean and 99th percentile of the absolute differences of the channels."""
    delta = np.abs(old - new).ravel()
    return float(delta.mean()), float(np.percentile(delta, 99))


def main(argv):
    if len(argv) != 3:
        print("usage: compare-pictures.py OLD_FOLDER NEW_FOLDER", file=sys.stderr)
        return 2
    old_folder, new_folder = argv[1], argv[2]
    names = sorted(n for n in os.listdir(old_folder) if n.endswith(".png"))
    all_same = bool(names)
    for name in names:
        new_path = os.path.join(new_folder, name)
        if not os.path.exists(new_path):
            print("%-34s no new picture" % name)
            all_same = False
            continue
        old, new = rgb(os.path.join(old_folder, name)), rgb(new_path)
        if old.shape != new.shape:
            print("%-34s sizes differ: %s against %s" % (name, old.shape[:2], new.shape[:2]))
            all_same = False
            continue
        mean, p99 = difference(old, new)
        same = mean <= MEAN_LIMIT and p99 <= PERCENTILE_LIMIT
        all_same = all_same and same
        print("%-34s mean %5.2f  p99 %5.1f  %s" % (name, mean, p99, "same" if same else "DIFFERENT"))
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
