/*
 * Turns a point of the picture into the first visible voxel of the data volume and reports that
 * voxel's centre in measured voxels. Hovering remembers the last voxel reported so that repeats
 * stay silent, while picking keeps a pending first end until a second hit completes the measure.
 * The two keep separate state, so hovering between picks does not disturb a measure.
 */
#include "viewer/VoxelProbe.h"

#include <ostream>
#include <string>

#include "brickfile/Header.h"
#include "scene/FigureOverlays.h"
#include "voxels/CellAt.h"

namespace {

std::string pointText(const Vector& point) {
    return formatPhysical(point.x) + " " + formatPhysical(point.y) + " " + formatPhysical(point.z);
}

std::optional<VoxelIndex> voxelAtPoint(Environment& environment, const TransferFunction& transfer, float x, float y) {
    return firstVisibleVoxel(environment.currentDataVolume(), transfer, rayThroughPicture(environment, x, y));
}

// The centre of a voxel of the data volume in the measured voxels.
Vector measuredCentre(const MeasuredVoxels& voxels, const VoxelIndex& voxel) {
    // Voxel 3 spans 3 to 4 along an axis, so its centre is 3.5 before the conversion.
    return voxels.fromData(Vector(voxel[0] + 0.5, voxel[1] + 0.5, voxel[2] + 0.5));
}

}  // namespace

void VoxelProbe::hover(Environment& environment, const TransferFunction& transfer, const MeasuredVoxels& voxels,
                       float x, float y, std::ostream& out) {
    const std::optional<VoxelIndex> voxel = voxelAtPoint(environment, transfer, x, y);
    // An empty hovered_ also stands for a point that met nothing, so the flag is needed for the
    // first miss to print its line.
    if (hoverPrinted_ && voxel == hovered_) return;
    hoverPrinted_ = true;
    hovered_ = voxel;
    if (!voxel) {
        out << "voxel: none" << std::endl;
        return;
    }
    const Vector centre = measuredCentre(voxels, *voxel);
    // The value is looked up by the data volume's own indices, not by the converted centre.
    const float w = cellAt(environment.currentDataVolume(), (*voxel)[0], (*voxel)[1], (*voxel)[2]).w;
    out << "voxel: " << pointText(centre) << " at " << pointText(voxels.spacing.physical(centre)) << " "
        << voxels.spacing.unitText() << ", w " << brickfile::formatFloat(w) << std::endl;
}

bool VoxelProbe::pick(Environment& environment, const TransferFunction& transfer, const MeasuredVoxels& voxels,
                      float x, float y, std::ostream& out) {
    const std::optional<VoxelIndex> voxel = voxelAtPoint(environment, transfer, x, y);
    // A miss returns before firstEnd_ is touched, so a first end already picked still waits for
    // its second.
    if (!voxel) {
        out << "picked: none" << std::endl;
        return false;
    }
    const Vector centre = measuredCentre(voxels, *voxel);
    if (!firstEnd_) {
        firstEnd_ = centre;
        out << "picked: " << pointText(centre) << std::endl;
        return false;
    }
    measure_ = std::array<Vector, 2>{*firstEnd_, centre};
    firstEnd_.reset();
    const VoxelSpacing& spacing = voxels.spacing;
    out << "measured: " << lengthText(measuredLength(spacing, *measure_), spacing) << " from "
        << pointText((*measure_)[0]) << " to " << pointText((*measure_)[1]) << std::endl;
    return true;
}
