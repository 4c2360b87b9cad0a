#pragma once

// The cells of blocks of a data volume: the values w and the unit gradient
// of w at every voxel. unitGradient is the gradient of every data cell
// brickvis makes; blockCells computes it a block at a time, through a faster
// path for blocks away from every border that gives the same cells.

#include <cstddef>
#include <cstdint>

#include "math/Vector.h"
#include "volume/DataCell.h"

// Values w of the whole layers [first, first + layers) of a width x height x
// depth volume, x fastest.
struct WLayers {
    const float* w = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t first = 0;
    std::uint32_t layers = 0;
    // When known: for each row of the layers ((z - first) * height + y) and
    // block column bx, whether any w of the row in the column's 8 voxels is
    // not 0, at [row * ((width + 7) / 8) + bx]. It lets blockCells pass over
    // an empty block without reading its values.
    const std::uint8_t* nonZeroRuns = nullptr;

    float at(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return w[(std::size_t(z - first) * height + y) * width + x];
    }
};

// The unit gradient of the values at voxel (x, y, z) of a width x height x
// depth grid whose values valueAt(x, y, z) gives: central differences, one-
// sided at the border, 0 along an axis of one voxel; zero where the values
// are flat. This is the gradient of every data cell brickvis makes.
template <typename ValueAt>
Vector unitGradient(const ValueAt& valueAt, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                    std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto difference = [](float before, float after, std::uint32_t span) {
        return span == 0 ? 0.0f : (after - before) / span;
    };
    const std::uint32_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < width ? x + 1 : x;
    const std::uint32_t y0 = y > 0 ? y - 1 : y, y1 = y + 1 < height ? y + 1 : y;
    const std::uint32_t z0 = z > 0 ? z - 1 : z, z1 = z + 1 < depth ? z + 1 : z;
    const Vector gradient(difference(valueAt(x0, y, z), valueAt(x1, y, z), x1 - x0),
                          difference(valueAt(x, y0, z), valueAt(x, y1, z), y1 - y0),
                          difference(valueAt(x, y, z0), valueAt(x, y, z1), z1 - z0));
    return gradient.normalized();
}

// The 512 cells of block (bx, by, bz), x fastest, from layers that hold the
// block's layers and the one on each side inside the volume; cells outside
// the volume are zero. False when every cell is empty; the cells may then
// be left unwritten.
bool blockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz, DataCell* cells);

// Sets the mark of each run of w (a row's 8 voxels of a block column) of
// rows rows of width values that holds a value other than 0, and clears the
// others: the marks WLayers::nonZeroRuns points to.
void markNonZeroRuns(const float* w, std::size_t rows, std::uint32_t width, std::uint8_t* runs);
