#pragma once

#include <cstdint>
#include <vector>

#include "paging/BrickLayout.h"

// Blocks of kBlockVoxels voxels along each axis inside a brick (the last
// ones cut short when the brick's edge is not a multiple), each with the
// largest value a trilinear sample inside it can blend: what lets a ray leap
// over the empty parts of a brick that shows.

namespace paging {

constexpr int kBlockVoxels = 8;

// Blocks along each axis of a brick of brickEdge voxels.
int blocksPerBrick(int brickEdge);

// Per block of a stored brick (brickEdge + 2 values along each axis, x
// fastest, in type), x fastest: the largest value, in sampling units, among
// the block's voxels and the voxel around it (a sample inside the block
// blends its neighbours). A NaN makes its blocks' peak infinite.
std::vector<float> blockPeaks(ValueType type, const void* brick, int brickEdge);

}  // namespace paging
