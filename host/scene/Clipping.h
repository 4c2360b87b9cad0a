#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "scene/VolumeTexels.h"

// A plane that keeps the points p of the data volume's voxel coordinates
// (voxel i spans i to i + 1 along each axis) where normal . p >= offset;
// the normal has unit length.
struct ClipPlane {
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    float offset = 0.0f;
};

// The part of the data volume that is drawn: what lies inside the box (low
// and high corners in voxel coordinates) and on the kept side of every
// plane. Without a box and planes, the whole volume.
struct Clipping {
    static constexpr std::size_t kMaxPlanes = 2;
    std::optional<std::array<float, 6>> box;
    std::vector<ClipPlane> planes;  // at most kMaxPlanes
};

// Sets the clipping uniforms of the program in use for a volume of extent
// voxels along each axis: clipLow and clipHigh (the box, or the volume's own
// without one) and clipPlanes (those not given keep everything).
void setClipUniforms(unsigned int program, const Clipping& clipping, const std::array<float, 3>& extent);

// Whether the clipping keeps nothing of a region (its low and high corners).
bool clipsAway(const Clipping& clipping, const std::array<std::array<double, 3>, 2>& region);

// The part of box (whole voxels) that the clipping's box keeps, grown to
// whole voxels; empty when it keeps none of it.
VoxelBox clippedBox(const VoxelBox& box, const Clipping& clipping);
