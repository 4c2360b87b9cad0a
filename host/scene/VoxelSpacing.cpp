/*
 * Converts between voxel and physical coordinates and writes lengths as text. VoxelSpacing scales
 * by the step along each axis. MeasuredVoxels shifts by half a voxel between its centre-based
 * indices and the corner-based data coordinates.
 */
#include "scene/VoxelSpacing.h"

#include <cmath>

#include "voxels/VoxelType.h"

std::string VoxelSpacing::unitText() const {
    if (!unit.empty()) return unit;
    return step.x == 1.0f && step.y == 1.0f && step.z == 1.0f ? "voxels" : "units";
}

Vector VoxelSpacing::physical(const Vector& voxels) const {
    return {voxels.x * step.x, voxels.y * step.y, voxels.z * step.z};
}

double VoxelSpacing::distance(const Vector& from, const Vector& to) const {
    const double dx = (double(to.x) - from.x) * step.x, dy = (double(to.y) - from.y) * step.y,
                 dz = (double(to.z) - from.z) * step.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vector MeasuredVoxels::fromData(const Vector& dataPoint) const {
    // With perDataVoxel 4, the centre 0.5 of data voxel 0 becomes 0.5 * 4 - 0.5 = 1.5, midway
    // between voxels 1 and 2.
    return dataPoint * perDataVoxel - Vector(0.5, 0.5, 0.5);
}

Vector MeasuredVoxels::toData(const Vector& index) const { return (index + Vector(0.5, 0.5, 0.5)) / perDataVoxel; }

bool MeasuredVoxels::contains(const Vector& index) const {
    const float at[3] = {index.x, index.y, index.z};
    // The negated test also refuses NaN, and an extent of 0 gives the limit -1, which no index
    // meets.
    for (int a = 0; a < 3; ++a)
        if (!(at[a] >= 0.0f && double(at[a]) <= double(extent[std::size_t(a)] - 1))) return false;
    return true;
}

std::string formatPhysical(double value) { return formatVoxelValue(value, VoxelType::F32); }

std::string lengthText(double length, const VoxelSpacing& spacing) {
    std::string unit = spacing.unitText();
    // One voxel, one unit: the words counted go without their plural's s.
    if (spacing.unit.empty() || unit == "voxels")
        if (formatPhysical(length) == "1") unit.pop_back();
    return formatPhysical(length) + " " + unit;
}
