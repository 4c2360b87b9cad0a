#include "python/DenseVolume.h"

#include <algorithm>

#include "voxels/Parallel.h"

namespace {

// Calls copy(cells, at, count) for every row of voxels inside the volume
// that a stored brick holds: count cells from cells, for the voxels from
// dense index at on. The shared empty brick, the one persistent brick, is
// passed over. A layer of bricks at a time on each thread.
template <typename Cell, typename Copy>
void forEachBrickRowInParallel(const Volume<Cell>& volume, Copy copy) {
    if (volume.width() == 0 || volume.height() == 0 || volume.depth() == 0) return;
    const std::uint32_t width = volume.width(), height = volume.height(), depth = volume.depth();
    forEachInParallel(volume.blocksZ(), [&](std::size_t layer) {
        const std::uint32_t z0 = std::uint32_t(layer) * 8, zEnd = std::min(depth, z0 + 8);
        for (std::uint32_t y0 = 0; y0 < height; y0 += 8)
            for (std::uint32_t x0 = 0; x0 < width; x0 += 8) {
                const Brick<Cell>& brick = *volume.brickAt(x0, y0, z0);
                if (brick.persistent) continue;
                const Cell* cells = brick.cells;
                const std::uint32_t yEnd = std::min(height, y0 + 8), count = std::min(width - x0, 8u);
                for (std::uint32_t z = z0; z < zEnd; ++z)
                    for (std::uint32_t y = y0; y < yEnd; ++y)
                        copy(cells + brickvis::brickCellIndex(0, y, z), (std::size_t(z) * height + y) * width + x0, count);
            }
    });
}

template <typename Cell>
std::size_t denseIndex(const Volume<Cell>& volume, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (std::size_t(z) * volume.height() + y) * volume.width() + x;
}

// Stores a brick for every block with a non-empty cell; cellAt(x, y, z) gives
// the cell of a voxel inside the volume.
template <typename Cell, typename CellAt>
void storeBricks(Volume<Cell>& volume, CellAt cellAt) {
    Cell cells[512];
    volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const Brick<Cell>&) {
        bool occupied = false;
        brickvis::forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            cells[i] = volume.contains(x, y, z) ? cellAt(x, y, z) : brickvis::CellTraits<Cell>::zero();
            occupied = occupied || !brickvis::isEmptyCell(cells[i]);
        });
        if (occupied) volume.setBrick(bx * 8, by * 8, bz * 8, BrickRef<Cell>(cells));
    });
}

}  // namespace

void copyDataVolume(const DataVolume& volume, float* values, float* gradient) {
    forEachBrickRowInParallel(volume, [&](const DataCell* cells, std::size_t at, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) values[at + i] = cells[i].w;
        if (!gradient) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            gradient[3 * (at + i)] = cells[i].x;
            gradient[3 * (at + i) + 1] = cells[i].y;
            gradient[3 * (at + i) + 2] = cells[i].z;
        }
    });
}

void copySelectionVolume(const SelectionVolume& volume, float* values) {
    forEachBrickRowInParallel(volume, [&](const float* cells, std::size_t at, std::uint32_t count) {
        std::copy(cells, cells + count, values + at);
    });
}

void storeDataVolume(DataVolume& volume, const float* values, const float* gradient) {
    storeBricks(volume, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        const std::size_t at = denseIndex(volume, x, y, z);
        return DataCell{gradient[3 * at], gradient[3 * at + 1], gradient[3 * at + 2], values[at]};
    });
}

void storeSelectionVolume(SelectionVolume& volume, const float* values) {
    storeBricks(volume,
                [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return values[denseIndex(volume, x, y, z)]; });
}
