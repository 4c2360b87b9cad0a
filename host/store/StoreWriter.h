#pragma once

// An OME-Zarr image written from slabs of z layers: NGFF 0.4 (Zarr v2) or
// 0.5 (Zarr v3, with shards as an option), the voxels in their own type,
// chunked, compressed on every core, with the pyramid of levels built as the
// slabs come. Memory stays bounded: each level keeps the layers of one row of
// chunk files (or shards) being filled, and at most twice as many wait to be
// compressed. The metadata are written at the end, and the store is swapped
// into place all or nothing (StoreReplacement.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/ArrayMetadata.h"
#include "store/ImageMetadata.h"
#include "store/StoreReader.h"

namespace store {

// What the store holds: its axes, shape, voxel type and where it lies.
struct StoreImage {
    std::string axes = "zyx";  // the store's axes, letters of "tczyx" in that order, ending in "yx"
    Extents shape{1, 1, 1, 1, 1};  // t, c, z, y, x; 1 along the axes the store has not
    DataType type = DataType::U8;
    std::array<double, kRoles> scale{1, 1, 1, 1, 1};        // physical size of a voxel of level 0
    std::array<double, kRoles> translation{0, 0, 0, 0, 0};  // physical position of voxel 0
    std::string spaceUnit;  // "micrometer", "millimeter", ...; "" for none
    // The anatomical directions z, y and x run towards ("left-to-right", ...); "" for none.
    std::array<std::string, 3> spaceOrientation;
    std::string timeUnit;
    std::string name;
    // Each channel's omero window; when empty, the window of each channel is
    // the range of its (finite) voxels.
    std::vector<ChannelWindow> channels;
};

// By default blosc with zstd inside at blosc's level 1, and byte shuffle: a
// volume's wide uniform regions then take a few bytes a chunk (lz4 stores at
// best one byte in about 250, so that a chunk of one value takes a
// kilobyte), and a store with every level is little larger than its level 0
// compressed whole, for about half as much again of lz4's compute.
struct StoreCompression {
    enum class Codec { None, Blosc, Zstd, Gzip, Zlib };
    Codec codec = Codec::Blosc;
    std::string bloscCompressor = "zstd";
    BloscShuffle shuffle = BloscShuffle::Byte;
    int level = 1;
};

struct StoreOptions {
    int zarrFormat = 2;  // 2: NGFF 0.4; 3: NGFF 0.5
    std::array<std::uint64_t, 3> chunks{64, 64, 64};  // z, y, x (each no longer than the level)
    // Chunks per shard along z, y, x (Zarr v3 only); zeros for no shards.
    std::array<std::uint64_t, 3> shardChunks{0, 0, 0};
    bool shardIndexAtStart = false;
    StoreCompression compression;
    bool bigEndian = false;
    char separator = '/';  // between the indices of v2 chunk keys: '/' or '.'
    unsigned threads = 0;  // 0: parallelThreads()
    // Lines about what dead writers left beside the store, settled before
    // the writing begins; by default to the standard error stream.
    std::function<void(const std::string&)> notice;
};

// One part of a store that several processes write at once, each its own
// layers [firstZ, endZ) of level 0 of a store of one time point and
// channel; firstZ and endZ are multiples of partAlignment (endZ may be the
// depth). The levels' files of a part's layers are its own, but for a band
// of files of a coarse level that holds layers of several parts: those are
// handed to shared (the level, the band's first layer it holds, its layers),
// and the process that writes the band gathers every part's layers of it
// and gives the whole band to writeBand. Each file is thus written by one
// process, with the bytes one process writing the store would write.
struct StorePart {
    std::uint64_t firstZ = 0;
    std::uint64_t endZ = 0;
    // The new folder another part's writer made (StoreWriter::folder); ""
    // for the part whose writer makes it and swaps the store into place.
    std::string folder;
    std::function<void(std::size_t level, std::uint64_t firstZ, std::vector<unsigned char> layers)> shared;
};

class StoreWriter {
public:
    // Settles what dead writers left beside path, then begins a new store
    // in a folder beside it. Throws std::invalid_argument for an image or
    // options that make no store, OutOfMemory when the writer's buffers do
    // not fit, StoreError when path may not be replaced.
    StoreWriter(const std::string& path, const StoreImage& image, const StoreOptions& options = {});
    // A writer of one part of the store (see StorePart).
    StoreWriter(const std::string& path, const StoreImage& image, const StoreOptions& options, const StorePart& part);
    // Without finish, removes what was written; the name keeps what it held.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // The levels the store will have, as the reader describes them.
    const std::vector<StoreLevel>& levels() const;
    // Bytes the writer's buffers hold at most.
    std::uint64_t memoryBytes() const;

    // Layers [z, z + count) of time point t and channel c of level 0: x
    // fastest, then y, then z, in the host's byte order. Slabs come in the
    // order of t, then c, then z, from one thread or several (one call at a
    // time is taken). Throws std::invalid_argument for a slab that is not
    // the next one, StoreError when a chunk cannot be written.
    void write(std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t count, const void* voxels);

    // Once every voxel is written: waits for the last chunks, writes the
    // metadata and swaps the store into place. The writer of a part whose
    // folder another made only waits for its files.
    void finish();

    // Where the new store is being written.
    const std::string& folder() const;
    // What the layers of level 0 that parts begin at are multiples of: every
    // level's layers of a part then begin at a whole layer and pair up.
    static std::uint64_t partAlignment(const StoreImage& image, const StoreOptions& options);
    // Writes a band of files of a level, from the layers of every part that
    // holds some: the band from layer firstZ, as deep as its files.
    void writeBand(std::size_t level, std::uint64_t firstZ, const void* voxels);
    // The range of a channel's finite voxels written so far, and voxels
    // written by other parts of the store included in it (low > high: none).
    std::array<double, 2> channelRange(std::uint64_t c) const;
    void includeRange(std::uint64_t c, double low, double high);

private:
    std::unique_ptr<class StoreWriting> writing_;
};

}  // namespace store
