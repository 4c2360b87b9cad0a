#pragma once

// The voxels of a volume file as conversion and info take them, slab after
// slab, from memory held here: either all of them, read once, or the layers
// asked for last. A reader that reads its whole file by itself keeps it
// (VoxelAccess::Whole): then only the layers asked for are copied here.

#include <cstdint>
#include <memory>

#include "voxels/VolumeReader.h"

class HeldVoxels {
public:
    // With whole, the file is read once; else each call of layers reads.
    // The voxels are those of time point t and channel c.
    HeldVoxels(VolumeReader& reader, bool whole, std::uint32_t t = 0, std::uint32_t c = 0);

    VolumeReader& reader() const { return reader_; }
    const VolumeDescription& description() const { return reader_.description(); }
    bool whole() const { return whole_; }
    // True when every voxel lies here at once after the whole is read.
    bool holdsAll() const;
    // True when the pieces of a slab can be read each on its own thread,
    // through reader().read, instead of by layers.
    bool readsPiecesConcurrently() const;

    // Reads the whole file now (once), when whole.
    void readWhole();

    // The voxels of layers [first, first + count), x fastest, in the host's
    // byte order; they stay until the next call.
    const void* layers(std::uint32_t first, std::uint32_t count);

    // Reads count voxels from voxel first on into voxels, through the reader.
    void readVoxels(std::uint64_t first, std::uint64_t count, void* voxels) { reader_.read({first, count, t_, c_}, voxels); }

private:
    void readLayers(std::uint32_t first, std::uint32_t count, unsigned char* voxels);

    VolumeReader& reader_;
    const bool whole_;
    const std::uint32_t t_, c_;
    std::unique_ptr<unsigned char[]> all_;  // when it holds all, once read
    std::unique_ptr<unsigned char[]> slab_;
    std::size_t slabCapacity_ = 0;
};
