#pragma once

#include <array>
#include <cstdint>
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

// The voxels positions and lengths are given in: the data volume's own, or
// those of a paged source whose stand-in spans several of them with each of
// its own voxels. Points are in voxel indices (the centre of voxel i lies at
// i), fractional where the data volume's voxels are coarser.
struct MeasuredVoxels {
    VoxelSpacing spacing;
    // How many of them lie along x, y and z.
    std::array<std::int64_t, 3> extent{0, 0, 0};
    // How many of them one voxel of the data volume spans along x, y and z.
    Vector perDataVoxel{1.0f, 1.0f, 1.0f};

    // A point of the data volume's voxel coordinates (its voxel i spans i to i + 1).
    Vector fromData(const Vector& dataPoint) const;
    // A point in the data volume's voxel coordinates.
    Vector toData(const Vector& index) const;
    // Whether the point lies on or between the centres of the outermost voxels.
    bool contains(const Vector& index) const;
};

// A physical length or coordinate in the fewest digits that read back as
// the same 32-bit float: "2.5", "0.1", "1200".
std::string formatPhysical(double value);
// "12.5 mm": a length with its unit word ("1 voxel", "2 voxels").
std::string lengthText(double length, const VoxelSpacing& spacing);
