#pragma once

#include <cstddef>
#include <vector>

#include "environment/Environment.h"
#include "scene/TransferFunction.h"

// The window and opacity ramp a volume is drawn with when none is given,
// chosen from the values it holds so that a first picture reads: the colour
// map spans the data's values from the kWindowLow to the kWindowHigh
// fraction of them, and the opacity ramp starts at the kOpacityLow fraction,
// the faint background and noise that most voxels of a volume hold staying
// transparent.
constexpr double kWindowLow = 0.01;
constexpr double kWindowHigh = 0.995;
constexpr double kOpacityLow = 0.9;
// The opacity per voxel the ramp reaches at the window's high end in a mode
// whose samples build up (composite): dense parts build up over a few
// voxels, and what lies behind them shows through. In the other modes the
// ramp is opaque from the window's high end.
constexpr double kOpacityAtWindowHigh = 0.3;

// The value below which the fraction of values lies (nearest rank: the
// smallest value with at least that fraction at or below it). values is
// reordered; it must not be empty.
float valueAtFraction(std::vector<float>& values, double fraction);

// The default ranges of values, put into transfer's window and opacity ramp
// (those that window and opacity say to set), for the transfer's mode. A
// range that would be flat keeps the transfer's own.
void setDefaultRanges(std::vector<float> values, TransferFunction& transfer, bool window, bool opacity);

// The edge of the blocks of voxels a sample takes whole: the volume's bricks.
constexpr std::size_t kSampledBlockEdge = 8;

// A sample of at most limit values from a volume cut into blocks of
// kSampledBlockEdge^3 voxels takes every n-th block, counted x fastest,
// then y, then z: n for a volume of that many blocks along each axis, with
// no factor in common with a layer's blocks so that the sample reaches
// every column of the volume.
std::size_t sampledBlockStride(std::size_t blocksX, std::size_t blocksY, std::size_t blocksZ, std::size_t limit);

// At most limit finite values of w, spread evenly over the volume's bricks
// (an empty brick stands for its 512 voxels of w = 0): every brick's voxels
// when they are few enough, otherwise those of every n-th brick.
std::vector<float> sampleValues(const DataVolume& data, std::size_t limit);
