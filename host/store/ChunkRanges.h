#pragma once

// The smallest and largest value of every chunk of every level, written by
// the store writer beside the arrays so that a drawing can tell empty
// space before it reads any chunk. They live in a folder other Zarr readers
// do not look into, IMAGE/.brickvis-ranges/LEVEL/T.C.Z: one file per band
// of chunk files of one time point and channel (the files of one z row,
// which one process writes), each the 8 bytes "BVRANGE1" then, for every
// chunk of the band that is stored, its z, y and x index in the level's
// grid of chunks (u64) and its lowest and highest value (f64, NaN left
// out, infinities kept), all little-endian, in z, y, x order.

#include <cstdint>
#include <string>
#include <vector>


namespace store {

struct ChunkRange {
    std::uint64_t z = 0, y = 0, x = 0;  // the chunk's index in its level's grid
    double low = 0, high = 0;
};

// The folder of the ranges of the level at path under the image's folder.
std::string chunkRangesFolder(const std::string& imageFolder, const std::string& levelPath);
// The file name of a band's ranges.
std::string chunkRangesFileName(std::uint64_t t, std::uint64_t c, std::uint64_t fileZ);

// The bytes of a band's ranges file (sorted here).
std::string chunkRangesText(std::vector<ChunkRange> ranges);

// The ranges of every chunk of one time point and channel of a level that
// its files give; empty when there are none. Throws StoreError for a file
// that is not as written here, or a chunk outside grid (z, y, x chunks).
std::vector<ChunkRange> readChunkRanges(const std::string& imageFolder, const std::string& levelPath,
                                        std::uint64_t t, std::uint64_t c, const std::vector<std::uint64_t>& grid);

}  // namespace store
