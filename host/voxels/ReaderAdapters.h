#pragma once

// Readers over readers, which openVolume puts between a format's reader and
// its callers so that every format follows the same rules: a left-handed
// grid has its z axis turned round (and only z), the file's scaling of its
// values is applied, and a time point and channel chosen among several is
// the only one read.

#include <cstdint>
#include <memory>

#include "voxels/VolumeReader.h"

// The reader itself when its grid is right-handed; else one whose layer z is
// the file's layer depth - 1 - z, with the z axis's direction turned round.
std::unique_ptr<VolumeReader> rightHanded(std::unique_ptr<VolumeReader> reader);

// The reader itself when its scaling is the identity; else one whose values
// are slope * v + intercept, as f32 when f32 holds every such value of the
// stored type exactly, else as f64.
std::unique_ptr<VolumeReader> scaled(std::unique_ptr<VolumeReader> reader);

// The type scaled values of the stored type come out as.
VoxelType scaledType(VoxelType stored, const ValueScaling& scaling);

// A reader of time point t and channel c of the reader's file alone (which
// must hold them).
std::unique_ptr<VolumeReader> oneFrame(std::unique_ptr<VolumeReader> reader, std::uint32_t t, std::uint32_t c);
