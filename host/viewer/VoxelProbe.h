#pragma once

#include <array>
#include <iosfwd>
#include <optional>

#include "environment/Environment.h"
#include "scene/RayPick.h"
#include "scene/TransferFunction.h"
#include "scene/VoxelSpacing.h"

// What the viewer tells of the voxels it is pointed at, apart from the
// window: the voxel under the mouse as it moves, and the line measured
// between two voxels picked. A point of the picture (normalised device
// coordinates) stands for the first voxel its ray meets that the transfer
// function shows (firstVisibleVoxel, scene/RayPick.h), told in the
// measured voxels given (its centre's, fractional where the data volume's
// voxels span several of them); positions and lengths are physical through
// their spacing.
class VoxelProbe {
public:
    // Prints the voxel under the mouse when it is another than the last
    // printed: "voxel: X Y Z at PX PY PZ UNIT, w W", or "voxel: none".
    void hover(Environment& environment, const TransferFunction& transfer, const MeasuredVoxels& voxels, float x,
               float y, std::ostream& out);

    // Picks the voxel at the point: the first end of a measure ("picked: X
    // Y Z"), or the second, which makes the measure ("measured: LENGTH UNIT
    // from X0 Y0 Z0 to X1 Y1 Z1"); the next pick starts another. A point
    // where nothing shows picks nothing ("picked: none") and leaves the
    // measure as it is. True when the measure changed.
    bool pick(Environment& environment, const TransferFunction& transfer, const MeasuredVoxels& voxels, float x,
              float y, std::ostream& out);

    // The two points last measured, in the measured voxels; none before a second pick.
    const std::optional<std::array<Vector, 2>>& measure() const { return measure_; }

private:
    bool hoverPrinted_ = false;
    std::optional<VoxelIndex> hovered_;
    std::optional<Vector> firstEnd_;
    std::optional<std::array<Vector, 2>> measure_;
};
