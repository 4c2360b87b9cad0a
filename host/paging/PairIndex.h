#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesafety/Descriptor.h"
#include "paging/BrickSource.h"

// Where each record of a data volume's brick file lies, kept in a file of
// its own so that a pair too large to import is read brick by brick: per
// position of the pair's grid of 8^3 records, the byte offset of its record;
// per brick of every level of the paging layout, the range of its values;
// and the coarser levels of w (level 1 up, f32, x fastest), each voxel the
// mean of the 2 x 2 x 2 below it as DenseSource makes them.
//
// The index is made in one pass over the brick file with memory for one
// layer of records and the levels' layers above it (a second pass through
// the offsets only when the records are not in the order of their layers,
// which no writer here produces). It is written all or nothing: a new file
// beside the pair, named after a writer's stem, synced and renamed into
// place; under the cache folder (pairIndexCacheFolder) when the pair's folder
// cannot be written. It holds the device, inode, size and modification time
// of the brick file it was made of: an index of another file, of a file that
// has changed since, or one that is damaged is never used, but made again.

namespace paging {

// The brick file an index belongs to, as the file system identifies it.
struct BrickFileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const BrickFileKey& other) const;
};

// The w of one cell of a record (its little-endian x, y, z, w floats),
// 0 for what is not finite, which no transfer function can place.
float cellValue(const unsigned char* cell);

// Reads count bytes at offset at; false when the file fails or ends first.
bool readAllAt(int fd, void* bytes, std::size_t count, std::uint64_t at);

// The key of the open file; throws std::runtime_error when it cannot be had.
BrickFileKey keyOfOpenFile(int fd, const std::string& name);

// The index beside a brick file: its name with ".index" appended.
std::string indexBesidePair(const std::string& brickFile);
// $XDG_CACHE_HOME/brickvis, or ~/.cache/brickvis without it.
std::string pairIndexCacheFolder();
// The index of a brick file in the cache folder, named by its key.
std::string indexInCache(const BrickFileKey& key);

class PairIndex {
public:
    // The index of the open brick file bricks (named brickFile) whose
    // header gives layout's level-0 extent: a valid one beside the pair or
    // in the cache folder, or one made now. Throws std::runtime_error with
    // one line when the brick file cannot be read, or the index cannot be
    // written in either place (its memory is checked before, by
    // requireMemoryFor).
    PairIndex(const std::string& brickFile, const filesafety::Descriptor& bricks, const BrickLayout& layout);

    const std::string& path() const { return path_; }
    // Whether this object made the index (rather than finding it valid).
    bool built() const { return built_; }

    // The offset of the record at position (x, y, z) of the record grid; -1
    // where the brick file holds none.
    std::int64_t recordOffset(std::int64_t x, std::int64_t y, std::int64_t z) const;
    const BrickRanges& ranges(const BrickKey& key) const;
    // Reads a box of a level above 0, packed, x fastest. Throws
    // std::runtime_error when the index cannot be read.
    void readLevelBox(int level, const VoxelBox& box, float* out) const;

    // Throws brickvis::OutOfMemory, naming the index of brickFile, when the
    // pass that makes the index of a pair of extent cannot have the memory
    // it takes; counted in sums that saturate, so that any extent a header
    // can give is counted before a layout of it is made.
    static void requireMemoryFor(const Extent& extent, int brickEdge, const std::string& brickFile);
    // Bytes of the whole index file of a layout.
    static std::uint64_t fileBytes(const BrickLayout& layout);

private:
    bool load(const std::string& path, const BrickFileKey& key);
    void build(const std::string& brickFile, const filesafety::Descriptor& bricks, const BrickFileKey& key);

    const BrickLayout& layout_;
    std::string path_;
    bool built_ = false;
    filesafety::Descriptor file_;
    Extent records_{0, 0, 0};
    std::vector<std::int64_t> offsets_;
    // Per level, per brick of the level's grid, x fastest.
    std::vector<std::vector<BrickRanges>> ranges_;
    std::vector<std::uint64_t> levelStarts_;
};

}  // namespace paging
