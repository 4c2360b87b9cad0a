#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "paging/BrickSource.h"

namespace paging {

// The voxels of one level, x fastest, in their own type (the alternatives in
// ValueType's order).
using VoxelValues = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

// The level above fine, whose voxels lie in fineExtent (x fastest; more
// values after them are not read): each voxel of coarseExtent the mean of
// the 2 x 2 x 2 voxels below it, the last one repeated past an odd edge.
std::vector<float> halvedLevel(const std::vector<float>& fine, const Extent& fineExtent, const Extent& coarseExtent);

// A volume held whole in memory, with its coarser levels made on the spot:
// each voxel of a level is the mean of the 2 x 2 x 2 voxels below it (the
// last voxel repeated past an odd edge; integers rounded half up), and the
// ranges of every brick of every level are found once, on every core.
class DenseSource : public BrickSource {
public:
    // Throws std::invalid_argument when the values are not extent's count,
    // OutOfMemory before making levels that do not fit in memory.
    DenseSource(const Extent& extent, VoxelValues voxels, int brickEdge = 32);

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override;
    BrickRanges ranges(const BrickKey& key) const override;
    void readPadded(const BrickKey& key, int apron, void* out) const override;

private:
    void findRanges();
    std::size_t brickIndex(const BrickKey& key) const;

    BrickLayout layout_;
    std::vector<VoxelValues> levels_;
    // Per level, per brick of the level's grid, x fastest.
    std::vector<std::vector<BrickRanges>> ranges_;
};

}  // namespace paging
