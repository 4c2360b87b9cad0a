#pragma once

// The pyramid of a store: level after level halving each axis longer than
// one voxel (rounding up) until the coarsest fits in one chunk, each voxel
// the mean of the 2 x 2 x 2 voxels below it (fewer at an odd edge).

#include <array>
#include <cstdint>
#include <vector>

#include "store/DataType.h"

namespace store {

// Along z, y and x.
using SpaceExtents = std::array<std::uint64_t, 3>;
using SpaceVector = std::array<double, 3>;

struct PyramidLevel {
    SpaceExtents shape{};
    SpaceVector scale{};        // physical size of a voxel
    SpaceVector translation{};  // physical position of the centre of voxel 0
};

// The levels from level 0's shape, scale and translation: each is placed
// where the voxels it averages lie (its voxel 0 centred on the block it
// averages) until one has no extent longer than chunks.
std::vector<PyramidLevel> pyramidLevels(const SpaceExtents& shape, const SpaceVector& scale,
                                        const SpaceVector& translation, const SpaceExtents& chunks);

// Rows [firstRow, firstRow + rows) of the layer that halves two layers of
// height x width voxels (x fastest): each the mean of the up to 8 voxels of
// its block, integers rounded to the nearest (halves away from zero). A
// 64-bit integer image is a label image: each block takes its first voxel,
// since the mean of two labels is a third. second is null for a layer that
// has no partner (the last of an odd count). out holds (width + 1) / 2
// voxels a row.
void halveLayers(DataType type, const void* first, const void* second, std::uint64_t height, std::uint64_t width,
                 void* out, std::uint64_t firstRow, std::uint64_t rows);

}  // namespace store
