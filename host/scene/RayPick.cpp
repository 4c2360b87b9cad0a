/*
 * Finds the voxel under a point of the picture by casting a ray on the processor. The point
 * becomes a ray in voxel coordinates, which is cut to the volume's box and sampled at even steps.
 * Composite and iso modes stop at the first sample that shows, while maximum intensity walks the
 * whole span.
 */
#include "scene/RayPick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxels/CellAt.h"

namespace {

constexpr double kStep = 0.25;

// Where the ray enters and leaves the box [0, size) along it, t from 0 on;
// none when it misses.
std::optional<std::array<double, 2>> crossing(const VoxelRay& ray, const double size[3]) {
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    double enter = 0.0, leave = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (direction[a] == 0.0) {
            if (origin[a] < 0.0 || origin[a] >= size[a]) return std::nullopt;
            continue;
        }
        // From origin -2 with direction 4 and size 10, t0 is 0.5 and t1 is 3.
        double t0 = (0.0 - origin[a]) / direction[a], t1 = (size[a] - origin[a]) / direction[a];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    // A box behind the origin fails here too, its leave lying below enter's starting 0.
    if (!(enter < leave)) return std::nullopt;
    return std::array<double, 2>{enter, leave};
}

bool shows(float w, const TransferFunction& transfer) {
    return transfer.mode == RenderMode::Isosurface ? w >= transfer.isoLevel : w > transfer.opacityLow;
}

}  // namespace

VoxelRay rayThroughPicture(Environment& environment, float x, float y) {
    const Matrix clipToVoxel =
        (environment.projection() * environment.modelview() * environment.dataVolumeMatrix()).inverse();
    const Vector near = clipToVoxel.transformPoint(Vector(x, y, -1.0f));
    const Vector far = clipToVoxel.transformPoint(Vector(x, y, 1.0f));
    // Left unnormalised: t is 0 on the near plane and 1 on the far one.
    return {near, far - near};
}

std::optional<VoxelIndex> firstVisibleVoxel(const DataVolume& volume, const TransferFunction& transfer,
                                            const VoxelRay& ray) {
    const double size[3] = {double(volume.width()), double(volume.height()), double(volume.depth())};
    const double length = ray.direction.length();
    const std::optional<std::array<double, 2>> span = length > 0 ? crossing(ray, size) : std::nullopt;
    if (!span) return std::nullopt;
    // t counts in lengths of direction: one 200 voxels long gives 0.25 / 200 = 0.00125.
    const double step = kStep / length;
    std::optional<VoxelIndex> best;
    float bestW = 0.0f;
    for (double t = (*span)[0] + step / 2; t < (*span)[1]; t += step) {
        const Vector p = ray.origin + ray.direction * float(t);
        VoxelIndex voxel;
        const double at[3] = {p.x, p.y, p.z};
        // Rounding to float can put a sample on the far face: 64.0 of 64 voxels becomes index 63.
        for (int a = 0; a < 3; ++a) voxel[a] = std::uint32_t(std::clamp(std::floor(at[a]), 0.0, size[a] - 1));
        const float w = cellAt(volume, voxel[0], voxel[1], voxel[2]).w;
        if (transfer.mode != RenderMode::MaximumIntensity) {
            if (shows(w, transfer)) return voxel;
        } else if (w > bestW) {
            bestW = w;
            best = voxel;
        }
    }
    // Still empty in the other modes, which return from inside the loop.
    return best;
}
