#pragma once

// The smallest and largest value of every chunk of every level, written by
// the store writer beside the arrays so that a drawing can tell empty
// space before it reads any chunk. They live in a folder other Zarr readers
// do not look into, IMAGE/.brickvis-ranges/LEVEL/T.C.Z: one file per band
// of chunk files of one time point and channel (the files of one z row,
// which one process writes). Each is the 8 bytes "BVRANGE2", the number of
// chunk files of the band (u64), then for each of them, in z, y, x order,
// its z, y and x index in the level's grid of files (u64), its size in
// bytes (u64) and its modification time in nanoseconds (i64) as the file
// system gave them once it was written and closed; then, for every chunk
// of the band that is stored, its z, y and x index in the level's grid of
// chunks (u64) and its lowest and highest value (f64, NaN left out,
// infinities kept), in z, y, x order; all little-endian.
//
// A band's ranges hold only while its files are those it names: another
// program that rewrites a chunk file changes its time (or its size), and
// the band's ranges are then left out, never trusted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace store {

struct ChunkRange {
    std::uint64_t z = 0, y = 0, x = 0;  // the chunk's index in its level's grid
    double low = 0, high = 0;
};

// A chunk file as the file system reports it: its index in its level's
// grid of files, its size and its modification time.
struct ChunkFileStamp {
    std::uint64_t z = 0, y = 0, x = 0;
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0;
};

// What a band's ranges file holds.
struct BandChunkRanges {
    std::vector<ChunkFileStamp> files;
    std::vector<ChunkRange> ranges;
};

// The folder of the ranges of the level at path under the image's folder.
std::string chunkRangesFolder(const std::string& imageFolder, const std::string& levelPath);
// The file name of a band's ranges.
std::string chunkRangesFileName(std::uint64_t t, std::uint64_t c, std::uint64_t fileZ);

// The stamp of the file at path, which has index (z, y, x) in its level's
// grid of files; none when it is missing or no regular file.
std::optional<ChunkFileStamp> stampOfChunkFile(const std::string& path, std::uint64_t z, std::uint64_t y,
                                               std::uint64_t x);

// The bytes of a band's ranges file (its files and ranges sorted here).
std::string chunkRangesText(BandChunkRanges band);
// A band's ranges file decoded; none when it is of an older format, which
// named no files. Throws StoreError naming path for bytes that are neither.
std::optional<BandChunkRanges> parseChunkRanges(const std::string& text, const std::string& path);

// A level whose chunks' ranges are read: where its ranges are, its grid of
// chunks and the chunks of each file (z, y, x), and the path of the file of
// a time point and channel at an index of its grid of files.
struct RangedLevel {
    std::string imageFolder;
    std::string levelPath;
    std::vector<std::uint64_t> chunkGrid;
    std::vector<std::uint64_t> fileChunks;
    std::function<std::string(std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t y, std::uint64_t x)>
        filePath;
};

// The ranges of every chunk of one time point and channel of a level that
// its files give, leaving out each band whose chunk files are not exactly
// those its file names, with their sizes and times, and each band in the
// older format; empty when there are none. Throws StoreError for a file
// that is not as written here, or that names a file or chunk outside its
// band.
std::vector<ChunkRange> readChunkRanges(const RangedLevel& level, std::uint64_t t, std::uint64_t c);

}  // namespace store
