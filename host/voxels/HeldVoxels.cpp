/*
 * Serves the layers of one time point and channel from one of two buffers: all_, filled once, or
 * slab_, refilled on each call. A reader that keeps its whole file goes through slab_ even when
 * whole_ is set, so its voxels are not all held twice.
 */
#include "voxels/HeldVoxels.h"

#include <utility>

HeldVoxels::HeldVoxels(VolumeReader& reader, bool whole, std::uint32_t t, std::uint32_t c)
    : reader_(reader), whole_(whole), t_(t), c_(c) {}

void HeldVoxels::readLayers(std::uint32_t first, std::uint32_t count, unsigned char* voxels) {
    const std::uint64_t layer = description().layerVoxels();
    reader_.read({layer * first, layer * count, t_, c_}, voxels);
}

bool HeldVoxels::holdsAll() const { return whole_ && description().access != VoxelAccess::Whole; }

bool HeldVoxels::readsPiecesConcurrently() const {
    return !whole_ && description().access == VoxelAccess::Concurrent;
}

// Memory is made without filling it: every byte is read into at once. A
// reader that keeps its whole file reads it at its first read.
void HeldVoxels::readWhole() {
    if (!whole_) return;
    if (!holdsAll()) {
        layers(0, 1);
        return;
    }
    if (all_) return;
    std::unique_ptr<unsigned char[]> all(new unsigned char[description().voxels() * voxelBytes(description().type)]);
    readLayers(0, description().depth, all.get());
    // Kept only once the read has succeeded: after a throw, the next call reads again.
    all_ = std::move(all);
}

const void* HeldVoxels::layers(std::uint32_t first, std::uint32_t count) {
    if (holdsAll()) {
        readWhole();
        return all_.get() + description().layerBytes() * first;
    }
    const std::size_t bytes = std::size_t(description().layerBytes() * count);
    if (bytes > slabCapacity_) {
        // The old slab is freed first, so the two never coexist; capacity 0 matches the empty slab
        // if the allocation throws.
        slab_.reset();
        slabCapacity_ = 0;
        slab_.reset(new unsigned char[bytes]);
        slabCapacity_ = bytes;
    }
    readLayers(first, count, slab_.get());
    return slab_.get();
}
