#pragma once

#include <cstdint>

#include "voxels/VoxelField.h"

// The demo's synthetic object in a cube of edge voxels: a soft ellipsoid
// body with a denser skin, holding a dense ball (value 0.9, the part the demo
// selects), a ring and a rod of medium values. Values lie in 0..1, edges are
// smoothed over about a voxel.
ScalarField makePhantom(std::uint32_t edge);

// Layers [firstZ, firstZ + count) of that cube, as a field count layers
// deep: a phantom too large for memory made slab by slab.
ScalarField makePhantomLayers(std::uint32_t edge, std::uint32_t firstZ, std::uint32_t count);

// The value of the phantom's dense ball; nothing else reaches it.
constexpr float kPhantomBallValue = 0.9f;
