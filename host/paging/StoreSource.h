#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "paging/BrickSource.h"
#include "store/StoreReader.h"

namespace paging {

// Which image of a store is drawn: its time point and channel, and the
// store level that becomes level 0 of the bricks.
struct StoreImageChoice {
    std::size_t firstLevel = 0;
    std::uint64_t timePoint = 0;
    std::uint64_t channel = 0;
    // The window of the stored values (the channel's omero window); none
    // when the store gives none.
    std::optional<std::array<double, 2>> window;
};

// The bricks of one image of an OME-Zarr store, read through the store's
// box reads from the chunks each brick touches, on the calling thread (the
// cache's workers are the threads). u8 and u16 voxels are kept as they are,
// every other type as f32 (64-bit integers and 16-bit floats as the store
// library reads them, NaN as the window's low end).
//
// The bricks' levels halve each axis (BrickLayout). A brick level is read
// from the store level of exactly its extent when there is one, as a store
// written by convert has for all but the levels past its coarsest chunk;
// otherwise each voxel takes the nearest voxel of the coarsest store level
// at least as fine along every axis, read layer by layer. So a store whose
// levels do not halve, or that has level 0 alone, draws too, only slower.
//
// Until the store says more, a brick's values are bounded by the whole
// range of its type, which is never narrower than the values.
class StoreSource : public BrickSource {
public:
    // Throws std::invalid_argument for a choice outside the store.
    StoreSource(store::StoreReader reader, const StoreImageChoice& choice, int brickEdge = 32);

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override { return type_; }
    BrickRanges ranges(const BrickKey& key) const override;
    void read(const BrickKey& key, void* out) const override;
    std::optional<ValueRange> window() const override { return window_; }
    std::array<double, 3> spacing() const override { return spacing_; }

private:
    // Where a brick level's voxels come from.
    struct LevelSource {
        std::size_t storeLevel = 0;
        bool exact = false;  // the store level has the brick level's extent
    };

    void readBox(int level, const VoxelBox& box, void* out) const;
    void readExactBox(std::size_t storeLevel, const VoxelBox& box, void* out) const;
    void readNearestBox(int level, std::size_t storeLevel, const VoxelBox& box, void* out) const;
    // Reads a box of a store level (x, y, z) as the stored values.
    void readStored(std::size_t storeLevel, const VoxelBox& box, std::vector<unsigned char>& stored) const;
    void toSamples(const unsigned char* stored, std::size_t count, void* out) const;
    ValueRange defaultWindow() const;

    store::StoreReader reader_;
    StoreImageChoice choice_;
    store::DataType storedType_;
    ValueType type_;
    BrickLayout layout_;
    std::vector<LevelSource> levels_;
    ValueRange window_;
    std::array<double, 3> spacing_;
};

}  // namespace paging
