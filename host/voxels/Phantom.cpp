/*
 * Computes a test volume from distance formulas. At each voxel centre the shapes are evaluated one
 * after another and the largest value wins, so overlaps never add up. The whole cube is the slab
 * case with every layer asked for, so both entry points give the same voxels.
 */
#include "voxels/Phantom.h"

#include <algorithm>
#include <cmath>

namespace {

// 1 inside, 0 outside, a linear ramp across the surface distance 0 over
// width (both in the cube's [-1, 1] coordinates).
float inside(double signedDistance, double width) {
    return float(std::clamp(0.5 - signedDistance / width, 0.0, 1.0));
}

float phantomAt(double x, double y, double z, double voxel) {
    // Body: ellipsoid, distance approximated by the scaled radius.
    const double body = std::sqrt(x * x / 0.72 + y * y / 0.56 + z * z / 0.64) - 1.0;
    float value = 0.12f * inside(body * 0.8, voxel);
    // The skin is what lies inside the surface but not inside one 0.08 deeper. With a narrow ramp,
    // a scaled distance of -0.2 makes the second factor 0, so the body's 0.12 stays.
    value = std::max(value, 0.35f * inside(body * 0.8, voxel) * (1.0f - inside(body * 0.8 + 0.08, voxel)));
    // Dense ball.
    const double ball = std::sqrt((x - 0.3) * (x - 0.3) + (y - 0.1) * (y - 0.1) + z * z) - 0.26;
    value = std::max(value, kPhantomBallValue * inside(ball, voxel));
    // Ring about the y axis.
    const double ringX = x + 0.3, ringY = y + 0.25, ringZ = z - 0.05;
    const double around = std::sqrt(ringX * ringX + ringZ * ringZ) - 0.24;
    const double ring = std::sqrt(around * around + ringY * ringY) - 0.07;
    value = std::max(value, 0.65f * inside(ring, voxel));
    // Rod along z.
    const double rod = std::max(std::sqrt((x + 0.15) * (x + 0.15) + (y - 0.42) * (y - 0.42)) - 0.06,
                                std::abs(z) - 0.55);
    value = std::max(value, 0.75f * inside(rod, voxel));
    return std::min(value, 1.0f);
}

}  // namespace

ScalarField makePhantom(std::uint32_t edge) { return makePhantomLayers(edge, 0, edge); }

ScalarField makePhantomLayers(std::uint32_t edge, std::uint32_t firstZ, std::uint32_t count) {
    ScalarField field(edge, edge, count);
    const double voxel = 2.0 / edge;
    // Voxel centres: edge 4 gives -0.75, -0.25, 0.25 and 0.75. The step comes from edge, not
    // count, so a slab lines up with the full cube.
    const auto coordinate = [&](std::uint32_t i) { return (i + 0.5) * voxel - 1.0; };
    for (std::uint32_t z = 0; z < count; ++z)
        for (std::uint32_t y = 0; y < edge; ++y)
            for (std::uint32_t x = 0; x < edge; ++x)
                field.values[field.index(x, y, z)] =
                    phantomAt(coordinate(x), coordinate(y), coordinate(firstZ + z), voxel * 1.5);
    return field;
}
