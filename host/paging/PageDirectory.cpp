#include "paging/PageDirectory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

namespace paging {

namespace {

bool before(const BrickKey& a, const BrickKey& b) {
    return std::tie(a.level, a.z, a.y, a.x) < std::tie(b.level, b.z, b.y, b.x);
}

bool holds(const std::vector<BrickKey>& sorted, const BrickKey& key) {
    return std::binary_search(sorted.begin(), sorted.end(), key, before);
}

void sortUnique(std::vector<BrickKey>& keys) {
    std::sort(keys.begin(), keys.end(), before);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace

PageDirectory::PageDirectory(const BrickLayout& layout, const std::vector<BrickKey>& drawn,
                             const ResidentLookup& resident)
    : layout_(layout), drawn_(drawn) {
    sortUnique(drawn_);
    for (const BrickKey& key : drawn_)
        for (BrickKey k = key; k.level < layout.coarsestLevel();) {
            k = layout.parent(k);
            inner_.push_back(k);
        }
    sortUnique(inner_);
    const std::vector<BrickKey> top = layout.coarsestBricks();
    if (top.size() + 8 * inner_.size() > kIndexBits)
        throw std::length_error("the page directory of " + std::to_string(drawn_.size()) + " bricks is too large");
    entries_.resize(top.size());
    for (std::size_t i = 0; i < top.size(); ++i) fill(i, top[i], resident);
}

std::size_t PageDirectory::entriesAtMost(const BrickLayout& layout, std::size_t drawnAtMost) {
    std::size_t entries = std::size_t(layout.brickCount(layout.coarsestLevel()));
    for (int level = 1; level < layout.levelCount(); ++level)
        entries += 8 * std::size_t(std::min<std::int64_t>(std::int64_t(drawnAtMost), layout.brickCount(level)));
    return entries;
}

PageEntry PageDirectory::leaf(const BrickKey& key, const ResidentLookup& resident) const {
    const ResidentBrick brick = resident(key);
    return {(holds(drawn_, key) ? 0u : kSkippable) | brick.slot, std::uint32_t(brick.key.level)};
}

void PageDirectory::fill(std::size_t entry, const BrickKey& key, const ResidentLookup& resident) {
    if (!holds(inner_, key)) {
        entries_[entry] = leaf(key, resident);
        return;
    }
    const std::size_t first = entries_.size();
    entries_[entry] = {kInner | std::uint32_t(first), 0};
    entries_.resize(first + 8);
    for (int octant = 0; octant < 8; ++octant) {
        const BrickKey child = BrickLayout::child(key, octant);
        if (layout_.contains(child)) {
            fill(first + std::size_t(octant), child, resident);
        } else {
            entries_[first + std::size_t(octant)] = leaf(key, resident);
            entries_[first + std::size_t(octant)].code |= kSkippable;
        }
    }
}

PageDirectory::Page PageDirectory::lookup(double x, double y, double z) const {
    const Extent& extent = layout_.extent();
    const Extent topGrid = layout_.brickGrid(layout_.coarsestLevel());
    const double topVoxels = std::ldexp(double(layout_.brickEdge()), layout_.coarsestLevel());
    const double p[3] = {std::clamp(x, 0.0, extent[0] - 0.5), std::clamp(y, 0.0, extent[1] - 0.5),
                         std::clamp(z, 0.0, extent[2] - 0.5)};
    std::int64_t top[3];
    for (int a = 0; a < 3; ++a) top[a] = std::min(std::int64_t(p[a] / topVoxels), topGrid[a] - 1);
    BrickKey region{layout_.coarsestLevel(), top[0], top[1], top[2]};
    PageEntry entry = entries_[std::size_t(top[0] + topGrid[0] * (top[1] + topGrid[1] * top[2]))];
    double size = topVoxels;
    while (entry.code & kInner) {
        size /= 2.0;
        int octant = 0;
        const std::int64_t at[3] = {region.x, region.y, region.z};
        for (int a = 0; a < 3; ++a)
            if (p[a] >= (2.0 * double(at[a]) + 1.0) * size) octant |= 1 << a;
        region = BrickLayout::child(region, octant);
        entry = entries_[(entry.code & kIndexBits) + std::size_t(octant)];
    }
    const int level = int(entry.level);
    return {region, {layout_.ancestorAt(region, level), entry.code & kIndexBits}, (entry.code & kSkippable) != 0};
}

}  // namespace paging
