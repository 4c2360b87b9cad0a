#include "voxels/BlockCells.h"

#include <algorithm>

#include "volume/Brick.h"

namespace {

// blockCells for a block whose voxels and their neighbours all lie inside
// the volume and the layers: the same differences (all central, over two
// voxels) and the same normalisation as unitGradient, without its border
// cases, walking the values by pointer.
bool interiorBlockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz,
                        DataCell* cells) {
    const std::ptrdiff_t row = layers.width, layer = std::ptrdiff_t(layers.width) * layers.height;
    bool occupied = false;
    DataCell* cell = cells;
    for (std::uint32_t z = bz * 8; z < bz * 8 + 8; ++z)
        for (std::uint32_t y = by * 8; y < by * 8 + 8; ++y) {
            const float* w = &layers.w[(std::size_t(z - layers.first) * layers.height + y) * layers.width + bx * 8];
            for (int x = 0; x < 8; ++x, ++w, ++cell) {
                const Vector g = Vector((w[1] - w[-1]) / 2u, (w[row] - w[-row]) / 2u, (w[layer] - w[-layer]) / 2u)
                                     .normalized();
                *cell = {g.x, g.y, g.z, *w};
                occupied = occupied || !brickvis::isEmptyCell(*cell);
            }
        }
    return occupied;
}

// True when the marks of the runs show w 0 in the block's rows and layers
// and those beside them, throughout the block's column and the columns on
// each side; false when a mark is set or they are not known.
bool runsAreZeroAround(const WLayers& layers, std::uint32_t bx, std::uint32_t y0, std::uint32_t y1, std::uint32_t z0,
                       std::uint32_t z1) {
    if (!layers.nonZeroRuns) return false;
    const std::uint32_t columns = (layers.width + 7) / 8;
    const std::uint32_t c0 = bx > 0 ? bx - 1 : 0, c1 = std::min(columns, bx + 2);
    for (std::uint32_t z = z0; z < z1; ++z)
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* runs = &layers.nonZeroRuns[(std::size_t(z - layers.first) * layers.height + y) * columns];
            std::uint8_t nonZero = 0;
            for (std::uint32_t c = c0; c < c1; ++c) nonZero |= runs[c];
            if (nonZero) return false;
        }
    return true;
}

// True when w is 0 throughout the block and the voxels around it: then
// every cell of the block is empty, its gradients included.
bool isZeroAround(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
    const auto lowEnd = [](std::uint32_t start, std::uint32_t floor) { return start > floor ? start - 1 : floor; };
    const std::uint32_t x0 = lowEnd(bx * 8, 0), x1 = std::min(layers.width, bx * 8 + 9);
    const std::uint32_t y0 = lowEnd(by * 8, 0), y1 = std::min(layers.height, by * 8 + 9);
    const std::uint32_t z0 = lowEnd(bz * 8, layers.first), z1 = std::min(layers.first + layers.layers, bz * 8 + 9);
    if (runsAreZeroAround(layers, bx, y0, y1, z0, z1)) return true;
    for (std::uint32_t z = z0; z < z1; ++z)
        for (std::uint32_t y = y0; y < y1; ++y) {
            // No early exit inside the row, so that it is compared in one go.
            const float* w = &layers.w[(std::size_t(z - layers.first) * layers.height + y) * layers.width];
            bool nonZero = false;
            for (std::uint32_t x = x0; x < x1; ++x) nonZero |= w[x] != 0.0f;
            if (nonZero) return false;
        }
    return true;
}

bool isInterior(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
    return bx > 0 && by > 0 && bz * 8 > layers.first && bx * 8 + 9 <= layers.width && by * 8 + 9 <= layers.height &&
           bz * 8 + 9 <= layers.first + layers.layers;
}

}  // namespace

bool blockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz, DataCell* cells) {
    if (isZeroAround(layers, bx, by, bz)) return false;
    if (isInterior(layers, bx, by, bz)) return interiorBlockCells(layers, bx, by, bz, cells);
    const auto valueAt = [&layers](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return layers.at(x, y, z); };
    bool occupied = false;
    brickvis::forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        if (x < layers.width && y < layers.height && z < layers.depth) {
            const Vector g = unitGradient(valueAt, layers.width, layers.height, layers.depth, x, y, z);
            cells[i] = {g.x, g.y, g.z, layers.at(x, y, z)};
        } else {
            cells[i] = DataCell();
        }
        occupied = occupied || !brickvis::isEmptyCell(cells[i]);
    });
    return occupied;
}

void markNonZeroRuns(const float* w, std::size_t rows, std::uint32_t width, std::uint8_t* runs) {
    const std::uint32_t columns = (width + 7) / 8;
    for (std::size_t row = 0; row < rows; ++row, w += width, runs += columns)
        for (std::uint32_t c = 0; c < columns; ++c) {
            bool nonZero = false;
            for (std::uint32_t x = c * 8; x < std::min(width, c * 8 + 8); ++x) nonZero |= w[x] != 0.0f;
            runs[c] = nonZero;
        }
}
