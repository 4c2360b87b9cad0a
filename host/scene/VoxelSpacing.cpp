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

std::string formatPhysical(double value) { return formatVoxelValue(value, VoxelType::F32); }

std::string lengthText(double length, const VoxelSpacing& spacing) {
    std::string unit = spacing.unitText();
    // One voxel, one unit: the words counted go without their plural's s.
    if (spacing.unit.empty() || unit == "voxels")
        if (formatPhysical(length) == "1") unit.pop_back();
    return formatPhysical(length) + " " + unit;
}
