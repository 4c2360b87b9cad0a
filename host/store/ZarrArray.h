#pragma once

// One Zarr array in its folder: regions of it read from its chunk files (or
// the chunks inside its shards) on all hardware threads, missing chunks as
// the fill value. Chunk file names are made from chunk indices alone; a
// file that is no regular file, larger than any encoding of its chunk, or
// that does not decode to its chunk's bytes is refused with one line.

#include <cstdint>
#include <string>
#include <vector>

#include "store/ArrayMetadata.h"

namespace store {

class ZarrArray {
public:
    ZarrArray(std::string folder, ArrayMetadata metadata);

    const std::string& folder() const { return folder_; }
    const ArrayMetadata& metadata() const { return metadata_; }

    // Reads the region [offset, offset + size) into out, row-major over the
    // region, in the host's byte order. Throws std::invalid_argument for a
    // region outside the array, StoreError for a chunk that cannot be read.
    // Several threads may read at once. The chunks are decoded on every
    // hardware thread, or on the calling thread alone when inParallel is
    // false (for callers that are many threads already).
    void read(const std::vector<std::uint64_t>& offset, const std::vector<std::uint64_t>& size, void* out,
              bool inParallel = true) const;

private:
    std::string folder_;
    ArrayMetadata metadata_;
};

// The metadata file at path as text; false when there is none. Throws
// StoreError when it is no regular file, cannot be read or is larger than
// any metadata document is.
bool readMetadataFile(const std::string& path, std::string& text);

}  // namespace store
