/*
 * Works out, from a volume's extent and a brick edge, how each level is cut into bricks. The
 * constructor fills levelExtents_ once, and grids, containment, parents, children and voxel boxes
 * are then computed from it on demand, so nothing per brick is stored. Moving between levels is
 * halving or doubling of brick coordinates, because every level uses the same brick edge. Methods
 * that take a key index levelExtents_ by its level without a check; contains is the test to make
 * first.
 */
#include "paging/BrickLayout.h"

#include <algorithm>
#include <stdexcept>

namespace paging {

namespace {

// Rounds up so that an odd last voxel keeps a coarse voxel of its own: 5 becomes 3.
std::int64_t halved(std::int64_t n) { return (n + 1) / 2; }

std::int64_t bricksAlong(std::int64_t voxels, int edge) { return (voxels + edge - 1) / edge; }

bool fitsOneBrick(const Extent& extent, int edge) {
    return extent[0] <= edge && extent[1] <= edge && extent[2] <= edge;
}

}  // namespace

std::size_t bytesPerValue(ValueType type) {
    switch (type) {
    case ValueType::U8: return 1;
    case ValueType::U16: return 2;
    case ValueType::F32: return 4;
    }
    return 0;
}

const char* valueTypeName(ValueType type) {
    switch (type) {
    case ValueType::U8: return "u8";
    case ValueType::U16: return "u16";
    case ValueType::F32: return "f32";
    }
    return "";
}

// Each coordinate is mixed into the hash of those before it, so that keys with swapped coordinates
// tend to differ. The last fold brings high bits into the low ones.
std::size_t BrickKeyHash::operator()(const BrickKey& key) const {
    std::uint64_t h = std::uint64_t(key.level) * 0x9e3779b97f4a7c15ull;
    for (std::int64_t c : {key.x, key.y, key.z}) h = (h ^ std::uint64_t(c)) * 0xff51afd7ed558ccdull + (h >> 29);
    return std::size_t(h ^ (h >> 32));
}

BrickLayout::BrickLayout(const Extent& extent, int brickEdge, int levels) : brickEdge_(brickEdge) {
    if (extent[0] < 1 || extent[1] < 1 || extent[2] < 1) throw std::invalid_argument("a volume has no voxels");
    if (brickEdge < 1) throw std::invalid_argument("a brick needs at least one voxel along each axis");
    if (levels < 0) throw std::invalid_argument("a volume needs at least one level");
    levelExtents_.push_back(extent);
    // With levels 0, an extent of 100 and an edge of 32 give 100, 50, 25 and stop. The loop ends
    // because halving shrinks every axis longer than 1 and the edge is at least 1.
    while (levels == 0 ? !fitsOneBrick(levelExtents_.back(), brickEdge) : int(levelExtents_.size()) < levels) {
        const Extent& finer = levelExtents_.back();
        levelExtents_.push_back({halved(finer[0]), halved(finer[1]), halved(finer[2])});
    }
}

std::size_t BrickLayout::storedVoxels() const { return paddedVoxels(1); }

std::size_t BrickLayout::paddedVoxels(int apron) const {
    // Widened before cubing, as an int product would overflow from an edge of 1291.
    const std::size_t edge = std::size_t(paddedEdge(apron));
    return edge * edge * edge;
}

Extent BrickLayout::brickGrid(int level) const {
    const Extent& e = levelExtent(level);
    return {bricksAlong(e[0], brickEdge_), bricksAlong(e[1], brickEdge_), bricksAlong(e[2], brickEdge_)};
}

std::int64_t BrickLayout::brickCount(int level) const {
    const Extent grid = brickGrid(level);
    return grid[0] * grid[1] * grid[2];
}

bool BrickLayout::contains(const BrickKey& key) const {
    // The level goes first, since brickGrid would index past the extents with a bad one.
    if (key.level < 0 || key.level >= levelCount()) return false;
    const Extent grid = brickGrid(key.level);
    return key.x >= 0 && key.y >= 0 && key.z >= 0 && key.x < grid[0] && key.y < grid[1] && key.z < grid[2];
}

BrickKey BrickLayout::parent(const BrickKey& key) const {
    if (key.level >= coarsestLevel()) return key;
    return {key.level + 1, key.x / 2, key.y / 2, key.z / 2};
}

BrickKey BrickLayout::ancestorAt(const BrickKey& key, int level) const {
    // A level finer than the key's gives the key itself, one past the coarsest gives the coarsest.
    // Brick 5 at level 0 is under 5 >> 2 = 1 at level 2.
    const int up = std::max(0, std::min(level, coarsestLevel()) - key.level);
    return {key.level + up, key.x >> up, key.y >> up, key.z >> up};
}

BrickKey BrickLayout::child(const BrickKey& key, int octant) {
    return {key.level - 1, 2 * key.x + (octant & 1), 2 * key.y + (octant >> 1 & 1), 2 * key.z + (octant >> 2 & 1)};
}

std::vector<BrickKey> BrickLayout::children(const BrickKey& key) const {
    std::vector<BrickKey> found;
    if (key.level == 0) return found;
    for (int octant = 0; octant < 8; ++octant) {
        const BrickKey c = child(key, octant);
        // With 70 voxels and an edge of 32, level 0 has 3 bricks and level 1 has 2: brick 1 of
        // level 1 keeps child 2 and drops child 3.
        if (contains(c)) found.push_back(c);
    }
    return found;
}

std::vector<BrickKey> BrickLayout::coarsestBricks() const {
    const Extent grid = brickGrid(coarsestLevel());
    std::vector<BrickKey> keys;
    for (std::int64_t z = 0; z < grid[2]; ++z)
        for (std::int64_t y = 0; y < grid[1]; ++y)
            for (std::int64_t x = 0; x < grid[0]; ++x) keys.push_back({coarsestLevel(), x, y, z});
    return keys;
}

VoxelBox BrickLayout::payloadBox(const BrickKey& key) const {
    const Extent& e = levelExtent(key.level);
    const Extent origin{key.x * brickEdge_, key.y * brickEdge_, key.z * brickEdge_};
    VoxelBox box;
    for (int a = 0; a < 3; ++a) {
        box.low[a] = origin[a];
        // The last brick may be short: brick 3 of 100 voxels at an edge of 32 holds [96, 100).
        box.high[a] = std::min(origin[a] + brickEdge_, e[a]);
    }
    return box;
}

VoxelBox BrickLayout::storedBoxWithin(const BrickKey& key, int apron) const {
    const Extent& e = levelExtent(key.level);
    VoxelBox box = payloadBox(key);
    for (int a = 0; a < 3; ++a) {
        box.low[a] = std::max<std::int64_t>(box.low[a] - apron, 0);
        box.high[a] = std::min(box.high[a] + apron, e[a]);
    }
    return box;
}

std::array<std::array<double, 3>, 2> BrickLayout::region(const BrickKey& key) const {
    const double voxel = double(std::int64_t(1) << key.level);
    const VoxelBox box = payloadBox(key);
    std::array<std::array<double, 3>, 2> corners;
    for (int a = 0; a < 3; ++a) {
        corners[0][a] = double(box.low[a]) * voxel;
        // Rounding up lets the last coarse voxel pass the volume: for 5 voxels, voxel 2 of level 1
        // spans [4, 6), cut to 5. The low corner stays inside without a clamp.
        corners[1][a] = std::min(double(box.high[a]) * voxel, double(extent()[a]));
    }
    return corners;
}

}  // namespace paging
