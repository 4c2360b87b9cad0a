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
    return formatPhysical(length) + " " + spacing.unitText();
}
