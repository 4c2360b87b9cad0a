#pragma once

#include <cstdint>
#include <functional>

#include "math/Matrix.h"
#include "scene/VolumeTexels.h"

// How a volume is cut into axis-aligned slices for one frame: across the
// axis that faces the eye most, one every spacing voxels.
struct SliceStack {
    int axis = 2;
    bool ascending = true;  // the far side is at the low coordinates
    float spacing = 1.0f;
    // The distance between two slices along the ray through the volume's
    // centre, in voxels: what one slice's opacity must stand for.
    float spacingRatio = 1.0f;
};

// dims: the volume's voxels along x, y, z.
SliceStack sliceStackFor(const Matrix& voxelToEye, const std::uint32_t dims[3], float spacing);

// Whether anything in the brick at block (bx, by, bz) can show; the slices
// skip the bricks where nothing can.
using BrickVisible = std::function<bool(std::uint32_t bx, std::uint32_t by, std::uint32_t bz)>;

// Which slice comes first.
enum class SliceOrder { FarToNear, NearToFar };

// Draws the slices across the box (voxel coordinates) in the order given, as
// quads in voxel coordinates, each slice only over the bricks visible says
// can show, neighbouring visible bricks merged into one quad.
void drawSliceQuads(const SliceStack& stack, const VoxelBox& box, const BrickVisible& visible,
                    SliceOrder order = SliceOrder::FarToNear);

// Opacity alpha of one voxel's length made to stand for ratio voxels:
// 1 - (1 - alpha)^ratio.
float alphaForSpacing(float alpha, float ratio);
