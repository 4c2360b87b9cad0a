#pragma once

#include <memory>
#include <string>

#include "cli/VolumeInput.h"
#include "environment/Environment.h"
#include "paging/BrickSource.h"

// The paged source a volume to draw names: a procedural volume
// synthetic:EDGE[:SEED] (paging/SyntheticSource.h), or an OME-Zarr store
// (paging/StoreSource.h), the level, time point and channel of storeImage
// and its window that of the channel, as convert reads it; nullptr for any
// other name, a brick pair the importer reads whole. Throws
// std::invalid_argument for a malformed synthetic name or a level, time
// point or channel the store has not, std::runtime_error for a store that
// cannot be read or has several time points or channels and none chosen.
std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name,
                                                            const VolumeInput& storeImage = {});

// The most voxels along each axis of the volume that stands in for a paged source.
constexpr std::int64_t kStandInEdge = 64;

// Makes a stand-in for the source the Environment's current data volume, as
// an import would (both current volumes take its size): the finest level of
// the source with at most kStandInEdge voxels along every axis, its values
// the w of its samples (through the source's window). It covers the
// source's box, its voxels as much larger than the source's spacing as
// they are fewer, so the trackballs, the ring and the arrow behave as over
// the whole source; the scene draws the source itself
// (SceneRenderer::setPagedSource).
void placeStandIn(Environment& environment, const paging::BrickSource& source);
