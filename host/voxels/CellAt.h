#pragma once

#include <cstdint>

#include "volume/Volume.h"

// The cell of voxel (x, y, z), which lies inside the volume; that of the
// shared empty brick where no brick is stored.
template <typename Cell>
const Cell& cellAt(const Volume<Cell>& volume, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return volume.brickAt(x, y, z)->cells[brickvis::brickCellIndex(x % 8, y % 8, z % 8)];
}
