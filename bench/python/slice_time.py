"""Times one 64^3 slice out of the middle of level 0 of a store (touching
eight 64^3 chunks), read by brickvis.open or by python3-zarr, and prints the
seconds the open and the slice took (the interpreter's start and the imports
left out).

    slice_time.py BUILD STORE brickvis|zarr
"""
import sys
import time


def main():
    build, store, reader = sys.argv[1:4]
    sys.path.insert(0, build + "/python")
    if reader == "brickvis":
        import brickvis
        start = time.perf_counter()
        level = brickvis.open(store)[0]
    else:
        import zarr
        start = time.perf_counter()
        level = zarr.open(store + "/0", mode="r")
    z, y, x = (n // 2 - 32 for n in level.shape)
    values = level[z:z + 64, y:y + 64, x:x + 64]
    seconds = time.perf_counter() - start
    assert values.shape == (64, 64, 64)
    print(seconds)


if __name__ == "__main__":
    main()
