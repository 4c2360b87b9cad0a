#include "viewer/VoxelProbe.h"

#include <ostream>
#include <string>

#include "brickfile/Header.h"
#include "scene/FigureOverlays.h"
#include "voxels/CellAt.h"

namespace {

std::string voxelText(const VoxelIndex& voxel) {
    return std::to_string(voxel[0]) + " " + std::to_string(voxel[1]) + " " + std::to_string(voxel[2]);
}

std::optional<VoxelIndex> voxelAtPoint(Environment& environment, const TransferFunction& transfer, float x, float y) {
    return firstVisibleVoxel(environment.currentDataVolume(), transfer, rayThroughPicture(environment, x, y));
}

}  // namespace

void VoxelProbe::hover(Environment& environment, const TransferFunction& transfer, const VoxelSpacing& spacing,
                       float x, float y, std::ostream& out) {
    const std::optional<VoxelIndex> voxel = voxelAtPoint(environment, transfer, x, y);
    if (hoverPrinted_ && voxel == hovered_) return;
    hoverPrinted_ = true;
    hovered_ = voxel;
    if (!voxel) {
        out << "voxel: none" << std::endl;
        return;
    }
    const Vector position = spacing.physical(Vector((*voxel)[0], (*voxel)[1], (*voxel)[2]));
    const float w = cellAt(environment.currentDataVolume(), (*voxel)[0], (*voxel)[1], (*voxel)[2]).w;
    out << "voxel: " << voxelText(*voxel) << " at " << formatPhysical(position.x) << " " << formatPhysical(position.y)
        << " " << formatPhysical(position.z) << " " << spacing.unitText() << ", w " << brickfile::formatFloat(w)
        << std::endl;
}

bool VoxelProbe::pick(Environment& environment, const TransferFunction& transfer, const VoxelSpacing& spacing,
                      float x, float y, std::ostream& out) {
    const std::optional<VoxelIndex> voxel = voxelAtPoint(environment, transfer, x, y);
    if (!voxel) {
        out << "picked: none" << std::endl;
        return false;
    }
    if (!firstEnd_) {
        firstEnd_ = voxel;
        out << "picked: " << voxelText(*voxel) << std::endl;
        return false;
    }
    measure_ = std::array<VoxelIndex, 2>{*firstEnd_, *voxel};
    firstEnd_.reset();
    out << "measured: " << lengthText(measuredLength(spacing, *measure_), spacing) << " from "
        << voxelText((*measure_)[0]) << " to " << voxelText((*measure_)[1]) << std::endl;
    return true;
}
