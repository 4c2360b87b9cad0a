/*
 * Serves bricks from a volume held whole in memory. The constructor checks the voxel count, takes
 * over the values as level 0, averages each coarser level from the one before it, and then finds
 * the bounds of every brick. The order matters, since findRanges reads its bricks through the same
 * readPadded that callers use and so needs every level in place. Afterwards reads and range
 * queries only look into levels_ and ranges_, so several threads can share them without locks.
 */
#include "paging/DenseSource.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "volume/MemoryBudget.h"
#include "voxels/Parallel.h"

namespace paging {

namespace {

std::size_t voxelCount(const Extent& e) { return std::size_t(e[0]) * std::size_t(e[1]) * std::size_t(e[2]); }

// VoxelValues holds its alternatives in ValueType's order.
ValueType typeOf(const VoxelValues& values) { return ValueType(values.index()); }

// Integers are rounded to nearest, halves up, by starting the sum at 4, half the divisor: a sum of
// 12 gives 16 / 8 = 2, a sum of 11 gives 15 / 8 = 1. Eight u16 values fit a 32-bit sum with ease.
// Floats are summed in double to lose less precision.
template <typename T>
T meanOf(const T (&values)[8]) {
    if constexpr (std::is_floating_point_v<T>) {
        double sum = 0.0;
        for (T v : values) sum += v;
        return T(sum / 8.0);
    } else {
        std::uint32_t sum = 4;
        for (T v : values) sum += v;
        return T(sum / 8);
    }
}

// The level above fine, coarse voxel (x, y, z) the mean of fine voxels 2x
// and 2x + 1 (clamped) along each axis; one slice of z per work item.
template <typename T>
std::vector<T> halvedValues(const std::vector<T>& fine, const Extent& fineExtent, const Extent& coarseExtent) {
    std::vector<T> coarse(voxelCount(coarseExtent));
    const auto fineAt = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return fine[std::size_t(x + fineExtent[0] * (y + fineExtent[1] * z))];
    };
    // Each work item writes only its own slice of coarse and reads only fine, so the items need no
    // locking.
    forEachInParallel(std::size_t(coarseExtent[2]), [&](std::size_t zi) {
        const std::int64_t z = std::int64_t(zi);
        // Only the upper index is clamped, which relies on coarseExtent being the rounded-up half
        // of fineExtent. From 5 slices to 3, the last takes z0 = 4 and z1 = min(5, 4) = 4, so the
        // edge slice counts twice and the mean still divides by 8.
        const std::int64_t z0 = 2 * z, z1 = std::min(2 * z + 1, fineExtent[2] - 1);
        for (std::int64_t y = 0; y < coarseExtent[1]; ++y) {
            const std::int64_t y0 = 2 * y, y1 = std::min(2 * y + 1, fineExtent[1] - 1);
            T* row = &coarse[std::size_t(coarseExtent[0] * (y + coarseExtent[1] * z))];
            for (std::int64_t x = 0; x < coarseExtent[0]; ++x) {
                const std::int64_t x0 = 2 * x, x1 = std::min(2 * x + 1, fineExtent[0] - 1);
                const T eight[8] = {fineAt(x0, y0, z0), fineAt(x1, y0, z0), fineAt(x0, y1, z0), fineAt(x1, y1, z0),
                                    fineAt(x0, y0, z1), fineAt(x1, y0, z1), fineAt(x0, y1, z1), fineAt(x1, y1, z1)};
                row[x] = meanOf(eight);
            }
        }
    });
    return coarse;
}

// Copies a box of a level into out, packed.
template <typename T>
void copyBox(const std::vector<T>& level, const Extent& extent, const VoxelBox& box, void* out) {
    // The pointer steps one box row per level row, leaving no gaps: the tight packing
    // readBrickThroughBox expects before it spreads the rows. The box must lie inside the level,
    // as nothing is clamped here.
    T* to = static_cast<T*>(out);
    const std::size_t row = std::size_t(box.size(0));
    for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
        for (std::int64_t y = box.low[1]; y < box.high[1]; ++y, to += row)
            std::memcpy(to, &level[std::size_t(box.low[0] + extent[0] * (y + extent[1] * z))], row * sizeof(T));
}

// Level 0 is left out of the voxel sum because its values are already in memory, but not out of
// the ranges, which every level has.
std::uint64_t pyramidBytes(const BrickLayout& layout, std::size_t valueBytes) {
    std::uint64_t bytes = 0;
    for (int level = 1; level < layout.levelCount(); ++level)
        bytes = brickvis::addBytes(bytes, brickvis::multiplyBytes(voxelCount(layout.levelExtent(level)), valueBytes));
    for (int level = 0; level < layout.levelCount(); ++level)
        bytes = brickvis::addBytes(bytes, brickvis::multiplyBytes(std::uint64_t(layout.brickCount(level)),
                                                                  sizeof(BrickRanges)));
    return bytes;
}

}  // namespace

std::vector<float> halvedLevel(const std::vector<float>& fine, const Extent& fineExtent, const Extent& coarseExtent) {
    return halvedValues(fine, fineExtent, coarseExtent);
}

DenseSource::DenseSource(const Extent& extent, VoxelValues voxels, int brickEdge) : layout_(extent, brickEdge) {
    // The count and the type are taken from voxels before the move below empties it. The memory
    // request likewise comes before the coarser levels are allocated.
    const std::size_t count = std::visit([](const auto& v) { return v.size(); }, voxels);
    if (count != voxelCount(extent))
        throw std::invalid_argument("a volume of " + std::to_string(voxelCount(extent)) + " voxels was given " +
                                    std::to_string(count) + " values");
    brickvis::requireMemory(pyramidBytes(layout_, bytesPerValue(typeOf(voxels))),
                            "the coarser levels of the volume");
    levels_.push_back(std::move(voxels));
    // Each level is made from the last one pushed and keeps its value type, so the type of level 0
    // holds for all of them.
    for (int level = 1; level < layout_.levelCount(); ++level)
        levels_.push_back(std::visit(
            [&](const auto& fine) -> VoxelValues {
                return halvedValues(fine, layout_.levelExtent(level - 1), layout_.levelExtent(level));
            },
            levels_.back()));
    findRanges();
}

ValueType DenseSource::valueType() const { return typeOf(levels_[0]); }

// Position in a level's ranges, x fastest: in a grid of 4 by 3 by 2, brick (1, 2, 1) is 1 + 4 * (2
// + 3 * 1) = 21. The key must lie in the grid.
std::size_t DenseSource::brickIndex(const BrickKey& key) const {
    const Extent grid = layout_.brickGrid(key.level);
    return std::size_t(key.x + grid[0] * (key.y + grid[1] * key.z));
}

// Each brick's own range from its stored voxels, then, from the finest
// level up, each brick's range below as its own with its children's.
void DenseSource::findRanges() {
    ranges_.resize(std::size_t(layout_.levelCount()));
    // Finest first, since a level's ranges below are built from the finished ones of the level
    // before.
    for (int level = 0; level < layout_.levelCount(); ++level) {
        std::vector<BrickRanges>& ranges = ranges_[std::size_t(level)];
        // Sized before the parallel loop, so that the work items fill separate elements that stay
        // in place.
        ranges.resize(std::size_t(layout_.brickCount(level)));
        const Extent grid = layout_.brickGrid(level);
        forEachInParallel(std::size_t(grid[2]), [&](std::size_t z) {
            // One buffer per slice of bricks, reused along it and not shared between work items.
            std::vector<unsigned char> brick(brickBytes());
            for (std::int64_t y = 0; y < grid[1]; ++y)
                for (std::int64_t x = 0; x < grid[0]; ++x) {
                    const BrickKey key{level, x, y, std::int64_t(z)};
                    read(key, brick.data());
                    BrickRanges& r = ranges[brickIndex(key)];
                    r.brick = r.below = rangeOfValues(valueType(), brick.data(), layout_.storedVoxels());
                    if (level == 0) continue;
                    // Averaging hides extremes: four voxels of 0 and four of 255 become one of
                    // 128, so a coarse brick's own range can be narrower than what lies beneath.
                    // One step down is enough, as the children's ranges already include their
                    // descendants.
                    for (const BrickKey& child : layout_.children(key))
                        r.below.include(ranges_[std::size_t(level - 1)][brickIndex(child)].below);
                }
        });
    }
}

BrickRanges DenseSource::ranges(const BrickKey& key) const { return ranges_[std::size_t(key.level)][brickIndex(key)]; }

void DenseSource::readPadded(const BrickKey& key, int apron, void* out) const {
    const VoxelValues& level = levels_[std::size_t(key.level)];
    const Extent& extent = layout_.levelExtent(key.level);
    // The reader ignores the level it is passed because the values and extent of key.level are
    // already captured. The box arrives clamped to that level, and copyBox packs it at the start
    // of out, where it is then spread in place.
    readBrickThroughBox(layout_, valueType(), key, apron, [&](int, const VoxelBox& box, void* to) {
        std::visit([&](const auto& values) { copyBox(values, extent, box, to); }, level);
    }, out);
}

}  // namespace paging
