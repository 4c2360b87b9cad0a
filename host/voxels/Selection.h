#pragma once

#include <cstddef>

#include "environment/Environment.h"

// How the host makes a selection of the current data volume: every voxel
// whose value w lies in [low, high], or every voxel of a box (voxel
// coordinates, both corners included).
struct SelectionRule {
    enum class Kind { Threshold, Box };
    Kind kind = Kind::Threshold;
    float low = 0.5f;
    float high = 3.4028235e38f;
    Vector boxMin;
    Vector boxMax;
};

// Makes the current selection volume the selection of the current data
// volume: same size and scale, 1 at every selected voxel, 0 elsewhere.
// Returns the number of selected voxels.
std::size_t selectVoxels(Environment& environment, const SelectionRule& rule);
