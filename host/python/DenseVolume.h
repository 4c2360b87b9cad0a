#pragma once

#include "environment/Environment.h"

// Dense voxel arrays beside the bricked volume model: z slowest, x fastest,
// as numpy holds an array shaped (depth, height, width) in C order. Values
// hold one float per voxel, gradients three (x, y, z).

// The w and the gradient of every voxel of the volume, into arrays that
// hold zeros (fresh memory from calloc); gradient may be null. The voxels of
// every stored brick are written exactly once, those of the shared empty
// brick, all zero, not at all. The copy is spread over the hardware threads,
// a layer of bricks at a time.
void copyDataVolume(const DataVolume& volume, float* values, float* gradient);
void copySelectionVolume(const SelectionVolume& volume, float* values);

// The reverse, into a volume already sized: every block holding a non-empty
// cell gets a new brick, the others stay the shared empty brick, as a
// converted volume stores them.
void storeDataVolume(DataVolume& volume, const float* values, const float* gradient);
void storeSelectionVolume(SelectionVolume& volume, const float* values);
