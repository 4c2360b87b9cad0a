#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "paging/BrickSource.h"
#include "store/ChunkRanges.h"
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
// A store written by convert gives the lowest and highest value of each
// chunk of every level (store/ChunkRanges.h): a brick's own values are
// bounded by those of the chunks it reads, and everything beneath it by
// those of the finest level's chunks under it with its apron, since every
// coarser voxel is a mean (or one) of those. Without them, where they
// leave a chunk out, or for a band of chunk files another program rewrote
// since, the bounds are the whole range of the type, which is never
// narrower than the values.
class StoreSource : public BrickSource {
public:
    // Throws std::invalid_argument for a choice outside the store.
    StoreSource(store::StoreReader reader, const StoreImageChoice& choice, int brickEdge = 32);

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override { return type_; }
    BrickRanges ranges(const BrickKey& key) const override;
    void readPadded(const BrickKey& key, int apron, void* out) const override;
    std::optional<ValueRange> window() const override { return window_; }
    std::array<double, 3> spacing() const override { return spacing_; }
    std::string spacingUnit() const override;

    ~StoreSource() override;

private:
    class RangePyramid;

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
    void readChunkRanges();
    store::RangedLevel rangedLevel(std::size_t storeLevel) const;
    // The bounds of the store voxels of a box of a store level, from its chunks' ranges.
    std::optional<ValueRange> boxRange(std::size_t storeLevel, const VoxelBox& box) const;
    ValueRange wholeRange() const;
    ValueRange inSamples(double low, double high) const;

    store::StoreReader reader_;
    StoreImageChoice choice_;
    store::DataType storedType_;
    ValueType type_;
    BrickLayout layout_;
    std::vector<LevelSource> levels_;
    ValueRange window_;
    std::array<double, 3> spacing_;
    // Per store level, the ranges of its chunks by their index (x fastest).
    std::vector<std::unordered_map<std::uint64_t, ValueRange>> chunkRanges_;
    // Those of the first level's chunks, for the bounds beneath a brick.
    std::unique_ptr<const RangePyramid> beneath_;
};

}  // namespace paging
