#pragma once

// Compressed voxels inflated straight into the memory that holds them, and
// never beyond: a stream is inflated until the bytes a header declares are
// there and no further, however much more it would give.

#include <cstdint>

#include "voxels/readers/CheckedFile.h"

// Deflate turns at most about 1032 bytes into one, so a stream of fewer
// compressed bytes than this cannot hold the bytes declared.
std::uint64_t leastCompressedBytes(std::uint64_t bytes);

// Inflates the zlib or gzip stream (of one gzip member or several in a row)
// that lies in [offset, offset + length) of the file, drops its first skip
// bytes and puts the bytes after them into exactly bytes bytes at out. Throws std::runtime_error "cannot read PATH: its compressed
// voxels ..." when the stream is damaged or ends sooner, or is too short to
// hold them at all (then before a byte is inflated).
void inflateExactly(const CheckedFile& file, std::uint64_t offset, std::uint64_t length, unsigned char* out,
                    std::uint64_t bytes, std::uint64_t skip = 0);
