#pragma once

#include <memory>
#include <string>

#include "environment/Environment.h"
#include "paging/BrickSource.h"
#include "scene/VoxelSpacing.h"

// The paged source a volume to draw names: a procedural volume
// synthetic:EDGE[:SEED] (paging/SyntheticSource.h); nullptr for any other
// name, a brick pair the importer reads whole. Throws std::invalid_argument
// for a malformed synthetic name.
std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name);

// The most voxels along each axis of the volume that stands in for a paged source.
constexpr std::int64_t kStandInEdge = 64;

// Makes a stand-in for the source the Environment's current data volume, as
// an import would (both current volumes take its size): the finest level of
// the source with at most kStandInEdge voxels along every axis, its values
// as sampling sees them. It covers the source's box with the same
// placement, so the trackballs, the ring and the arrow behave as over the
// whole source; the scene draws the source itself (SceneRenderer::setPagedSource).
void placeStandIn(Environment& environment, const paging::BrickSource& source);

// The spacing of the stand-in's voxels in the source's own: each spans
// 2^level of them along every axis, lengths given in "voxels".
VoxelSpacing standInSpacing(const paging::BrickSource& source);
