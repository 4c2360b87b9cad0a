#!/usr/bin/python3
"""Times one brickvis.read of a brick file pair in this fresh process.

    /usr/bin/python3 bench/python/read_time.py BUILD PAIR

BUILD is the build whose module (BUILD/python) is imported. Prints the
seconds of the read alone on one line: the interpreter's start and the
imports of numpy and brickvis are not counted (time the whole process from
outside to count them too). The volume is read quietly, as `brickvis info`
is timed with its output thrown away, and every voxel is copied into numpy.
"""
import pathlib
import sys
import time


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: /usr/bin/python3 bench/python/read_time.py BUILD PAIR")
    build, pair = pathlib.Path(sys.argv[1]), sys.argv[2]
    sys.path.insert(0, str(build / "python"))
    import brickvis  # and numpy with it

    start = time.perf_counter()
    volume = brickvis.read(pair, quiet=True)
    seconds = time.perf_counter() - start
    if volume.values.size == 0:
        sys.exit(f"{pair} has no voxels to time")
    print(f"{seconds:.6f}")


if __name__ == "__main__":
    main()
