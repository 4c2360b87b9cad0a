#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/DrawingRequest.h"
#include "cli/VolumeInput.h"
#include "environment/Environment.h"
#include "paging/BrickSource.h"
#include "scene/VoxelSpacing.h"
#include "voxels/Selection.h"

// What a data volume pair drawn from dense textures may take: memory (0 for
// what the process can get, less the tenth every estimate keeps back), and
// whether one 3D texture can hold a grid of voxels (always, when not given).
struct DenseLimits {
    std::uint64_t memory = 0;
    std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t)> textureHolds;
};

// The paged source a volume to draw names: a procedural volume
// synthetic:EDGE[:SEED] (paging/SyntheticSource.h), a data volume pair
// whose import and textures would not fit within the limits, read through
// the index of its records (paging/PairSource.h), or an OME-Zarr store
// (paging/StoreSource.h): the level, time point and channel of storeImage,
// its window that of the channel, as convert reads it. nullptr for any
// other name, and for a pair that fits, which the importer reads whole (and
// for one whose header cannot be read, which the importer then refuses).
// Throws std::invalid_argument for a malformed synthetic name or a level,
// time point or channel the store has not, std::runtime_error for a store
// that cannot be read or has several time points or channels and none
// chosen, and what PairSource throws for a pair that goes paged.
std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name, const DenseLimits& limits = {},
                                                            const VolumeInput& storeImage = {});

// The paged source of what a request draws: its volume, within its dense
// memory and the driver's 3D texture test given, at its store image.
std::shared_ptr<const paging::BrickSource> pagedSourceFor(
    const DrawingRequest& request, const std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t)>& textureHolds);

// The letters the axes triad gives the x, y and z axes of what a request
// draws: the anatomical directions they run towards (R, A, S, L, P, I, the
// nearest for each) where it knows them, as a store converted from a file
// of an anatomical space does; x, y and z otherwise (a pair keeps no
// orientation).
std::array<std::string, 3> axisLettersFor(const DrawingRequest& request);

// The most voxels along each axis of the volume that stands in for a paged source.
constexpr std::int64_t kStandInEdge = 64;

// Makes a stand-in for the source the Environment's current data volume, as
// an import would (both current volumes take its size): the finest level of
// the source with at most kStandInEdge voxels along every axis, its values
// the w of its samples (through the source's window). Its scale is such
// that it spans the box of the source's voxels at their spacing, so the
// trackballs, the ring and the arrow behave as over the whole source; the
// scene draws the source itself (SceneRenderer::setPagedSource).
void placeStandIn(Environment& environment, const paging::BrickSource& source);

// At most limit finite values of w from the source's level-0 voxels
// (through its window, as the stand-in's), taken as a dense volume of them
// would take them (sampleValues, scene/DefaultRanges.h): every n-th block,
// so that both give the same default window. Where those blocks lie in
// more than a few dozen bricks and the volume holds more voxels than limit,
// the sample instead takes the voxels of a few dozen whole bricks spread
// evenly over the volume, since a brick costs as much to read for one block
// as for all of them: values of the same voxels, from fewer places.
std::vector<float> sampleSourceValues(const paging::BrickSource& source, std::size_t limit);

// The source's level-0 voxels, at their spacing and in their unit, that
// the Environment's current data volume (its stand-in) covers: positions
// and lengths over a paged source are given in them, as its clipping is.
MeasuredVoxels sourceVoxels(Environment& environment, const paging::BrickSource& source);

// A rule over the source's level-0 voxels as it applies to the stand-in's
// (whose selection the plug-ins see): a threshold as it is, since the
// stand-in holds the w of its level, a box such that it holds the stand-in
// voxels whose centres, in level-0 voxels, lie in the box.
SelectionRule standInRule(const MeasuredVoxels& voxels, const SelectionRule& rule);
