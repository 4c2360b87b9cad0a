#pragma once

// A volume file becomes a data volume: its values are mapped to w through a
// window (ValueWindow.h), each cell gets the unit gradient of w (BlockCells.h),
// and every block holding a non-empty cell becomes a brick. The values w are either loaded into the Environment as a
// whole, or converted one slab of 8 layers (plus one layer each side for the
// gradients) at a time straight into a brick file pair, with the bytes the
// data exporter would write for the loaded volume; the voxels of those slabs
// are read slab by slab or all at once beforehand. Both spread the work over
// all hardware threads; the Volume itself is only touched from the calling
// thread.

#include <cstdint>
#include <string>

#include "environment/Environment.h"
#include "voxels/BlockCells.h"
#include "voxels/ValueWindow.h"
#include "voxels/HeldVoxels.h"

// Makes values w of a whole volume the Environment's current data volume,
// as loadField does (VoxelField.h).
void loadLayers(Environment& environment, const WLayers& all, const Vector& scale);

// Whether requireMemory (volume/MemoryBudget.h) lets the bytes be had.
bool fitsInMemory(std::uint64_t bytes);

// Bytes held by convertSource: the voxels (all of them when read whole,
// else a slab; a reader that is not read concurrently keeps up to a slab
// more of its own), a slab of w and the batches of records.
std::uint64_t convertingBytes(const VolumeDescription& volume, bool readWhole);

// The finite range of count voxels of the type, scanned on all hardware threads.
ValueRange rangeInParallel(const void* voxels, VoxelType type, std::size_t count);

// The finite range of the file's values, slab by slab (on a progress line
// of its own when the voxels are not held whole).
ValueRange rangeOfSource(HeldVoxels& voxels);

// Converts the file slab by slab into the pair brickFile and its header,
// replaced all or nothing, with the data exporter's console lines, reading
// the voxels as they are held. On failure it writes the exporter's error
// line, keeps the old pair and throws PluginFailure; a read error throws
// std::runtime_error.
void convertSource(HeldVoxels& voxels, const ValueWindow& window, const Vector& scale, const std::string& brickFile);
