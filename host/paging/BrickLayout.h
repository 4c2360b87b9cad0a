#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// How a multiresolution volume is cut into bricks. Level 0 holds the voxels;
// each level above halves every axis of the one below, rounding up, so that
// voxel i of level l covers voxels [2i, 2i + 2) of level l - 1, and level-l
// voxel i covers level-0 voxels [i * 2^l, (i + 1) * 2^l). Positions are given
// in level-0 voxel units throughout: voxel i spans [i, i + 1), its centre at
// i + 0.5.
//
// Every level is cut into bricks of brickEdge voxels along each axis. A brick
// is stored with a one-voxel apron on every side, brickEdge + 2 voxels per
// axis, x fastest: stored voxel j along an axis is level voxel
// origin - 1 + j, clamped into the level. The apron holds the neighbours'
// voxels at the same level, so that trilinear filtering inside one stored
// brick is seamless across its faces; clamping repeats the edge voxels, as
// clamp-to-edge filtering of the whole level would. A brick can also be
// read with a wider apron (paddedEdge), for what needs the neighbours of
// the apron's voxels too, such as their gradients.

namespace paging {

using Extent = std::array<std::int64_t, 3>;

enum class ValueType { U8, U16, F32 };

std::size_t bytesPerValue(ValueType type);
// "u8", "u16", "f32".
const char* valueTypeName(ValueType type);

// One brick: its level and its coordinates in that level's grid of bricks.
struct BrickKey {
    int level = 0;
    std::int64_t x = 0, y = 0, z = 0;

    bool operator==(const BrickKey& other) const {
        return level == other.level && x == other.x && y == other.y && z == other.z;
    }
    bool operator!=(const BrickKey& other) const { return !(*this == other); }
};

struct BrickKeyHash {
    std::size_t operator()(const BrickKey& key) const;
};

// A box of voxels at one level, [low, high) along each axis.
struct VoxelBox {
    Extent low{0, 0, 0};
    Extent high{0, 0, 0};

    std::int64_t size(int axis) const { return high[axis] - low[axis]; }
    std::int64_t voxels() const { return size(0) * size(1) * size(2); }
};

class BrickLayout {
public:
    // levels of 0 means as many as it takes for the coarsest level to be one
    // brick; a source with fewer levels (a store's pyramid) names its count,
    // and its coarsest level then has several bricks. Throws
    // std::invalid_argument for an empty extent, an edge below 1 or a level
    // count below 1.
    BrickLayout(const Extent& extent, int brickEdge, int levels = 0);

    const Extent& extent() const { return levelExtents_[0]; }
    int brickEdge() const { return brickEdge_; }
    int storedEdge() const { return brickEdge_ + 2; }
    std::size_t storedVoxels() const;
    // Voxels along each axis of a brick read with an apron of that many voxels.
    int paddedEdge(int apron) const { return brickEdge_ + 2 * apron; }
    std::size_t paddedVoxels(int apron) const;
    int levelCount() const { return int(levelExtents_.size()); }
    int coarsestLevel() const { return levelCount() - 1; }

    const Extent& levelExtent(int level) const { return levelExtents_[std::size_t(level)]; }
    // Bricks along each axis at a level.
    Extent brickGrid(int level) const;
    std::int64_t brickCount(int level) const;
    bool contains(const BrickKey& key) const;

    // The brick one level coarser that covers this one; the key itself at the coarsest level.
    BrickKey parent(const BrickKey& key) const;
    // The brick at a coarser (or the same) level that covers this one.
    BrickKey ancestorAt(const BrickKey& key, int level) const;
    // Child octant o (bit 0 for x, 1 for y, 2 for z) one level finer, which
    // may lie outside the grid at the volume's far faces.
    static BrickKey child(const BrickKey& key, int octant);
    // The children that exist, in octant order.
    std::vector<BrickKey> children(const BrickKey& key) const;
    // Every brick of the coarsest level, x fastest.
    std::vector<BrickKey> coarsestBricks() const;

    // The brick's voxels at its level, clamped to the level, without the apron.
    VoxelBox payloadBox(const BrickKey& key) const;
    // The brick's voxels at its level with an apron of that many voxels,
    // clamped to the level: what a read of the brick touches.
    VoxelBox storedBoxWithin(const BrickKey& key, int apron = 1) const;
    // The region the brick covers in level-0 voxel units, clamped to the
    // volume: low and high corners.
    std::array<std::array<double, 3>, 2> region(const BrickKey& key) const;

private:
    int brickEdge_;
    std::vector<Extent> levelExtents_;
};

}  // namespace paging
