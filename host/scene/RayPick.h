#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "environment/Environment.h"
#include "scene/TransferFunction.h"

// A ray in the data volume's voxel coordinates (voxel i spans [i, i + 1)):
// the points origin + t * direction for t from 0 on.
struct VoxelRay {
    Vector origin;
    Vector direction;
};

using VoxelIndex = std::array<std::uint32_t, 3>;

// The ray of the pixel at a point of the picture (normalised device
// coordinates) from the near plane into the data volume, through the
// environment's camera and the volume's placement.
VoxelRay rayThroughPicture(Environment& environment, float x, float y);

// The voxel where the ray first meets what the transfer function shows,
// marched on the processor in steps of a quarter voxel over the voxels it
// crosses: composite, the first whose w lies above the opacity ramp's low
// end; iso, the first whose w reaches the iso level; mip, the one of the
// largest w along the ray (the nearest of equals) when any is above 0.
// None when the ray misses the volume or meets nothing that shows.
std::optional<VoxelIndex> firstVisibleVoxel(const DataVolume& volume, const TransferFunction& transfer,
                                            const VoxelRay& ray);
