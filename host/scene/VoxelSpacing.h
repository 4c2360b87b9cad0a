#pragma once

#include <string>

#include "math/Vector.h"

// The physical size of a volume's voxels: the distance between neighbouring
// voxel centres along x, y and z, and the unit the file names for it.
// Positions and lengths in voxels become physical through it.
struct VoxelSpacing {
    Vector step{1.0f, 1.0f, 1.0f};
    // "mm", "µm", ...; empty when the file names no unit.
    std::string unit;

    // The word lengths are given in: the unit, or without one "voxels" for
    // a spacing of 1 along every axis, "units" (of the spacing) otherwise.
    std::string unitText() const;
    // The physical position of a point in voxel coordinates.
    Vector physical(const Vector& voxels) const;
    // The physical distance between two points in voxel coordinates.
    double distance(const Vector& from, const Vector& to) const;
};

// A physical length or coordinate in the fewest digits that read back as
// the same 32-bit float: "2.5", "0.1", "1200".
std::string formatPhysical(double value);
// "12.5 mm": a length with its unit word ("1 voxel", "2 voxels").
std::string lengthText(double length, const VoxelSpacing& spacing);
