#pragma once

// Voxels written as text, as NRRD's text and hex encodings hold them: read
// in pieces from a file, every value checked to be a number of the voxel
// type, exactly as many as declared.

#include <cstdint>

#include "voxels/VoxelType.h"
#include "voxels/readers/CheckedFile.h"

// Reads count values of the type written as numbers between white space
// (or commas) from offset on into out, in the host's byte order. Integer
// types take whole numbers within their range; f32 and f64 any real number,
// nan and inf included. Throws "cannot read PATH: ..." for any other word,
// fewer values than count, or more.
void readTextElements(const CheckedFile& file, std::uint64_t offset, VoxelType type, std::uint64_t count,
                      unsigned char* out);

// Reads count values of the type written as pairs of hex digits, the bytes
// of each in the order of bigEndian, with white space anywhere between them.
void readHexElements(const CheckedFile& file, std::uint64_t offset, VoxelType type, bool bigEndian,
                     std::uint64_t count, unsigned char* out);
