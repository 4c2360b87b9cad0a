#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "paging/BrickCache.h"

namespace paging {

// One entry of a page directory, two 32-bit words as its GL buffer texture
// holds them (GL_RG32UI).
struct PageEntry {
    std::uint32_t code = 0;
    std::uint32_t level = 0;
};

// A frame's page directory: an octree over the volume's bricks, refined
// down to the bricks the frame draws, whose leaves say which resident
// brick draws each region. Sampling walks it from the coarsest level down
// (pagingShaderSource does it in GLSL, lookup here).
//
// The first entries are the coarsest level's bricks, x fastest. An entry
// whose region is refined holds kInner | the index of the first of its 8
// children's entries (in octant order: bit 0 for x, 1 for y, 2 for z); a
// leaf holds the slot of the resident brick drawn there (the region's own
// brick or its nearest resident ancestor, so never a hole), with
// kSkippable when the frame does not draw the region (it lies outside the
// view, or nothing there can show), and that brick's level. Children past
// the volume's far faces, which no position reaches, repeat their parent's
// brick.
class PageDirectory {
public:
    static constexpr std::uint32_t kInner = 1u << 31;
    static constexpr std::uint32_t kSkippable = 1u << 30;
    static constexpr std::uint32_t kIndexBits = kSkippable - 1;

    using ResidentLookup = std::function<ResidentBrick(const BrickKey&)>;

    // drawn is a cut: no brick in it lies beneath another. The layout must
    // outlive the directory. Throws
    // std::length_error when the entries would not fit their index bits.
    PageDirectory(const BrickLayout& layout, const std::vector<BrickKey>& drawn, const ResidentLookup& resident);

    // The most entries a directory of drawnAtMost bricks can have.
    static std::size_t entriesAtMost(const BrickLayout& layout, std::size_t drawnAtMost);

    const std::vector<PageEntry>& entries() const { return entries_; }

    struct Page {
        BrickKey region;  // the octree region the position falls in
        ResidentBrick drawn;
        bool skippable = false;
    };
    // The page at a position in level-0 voxel units, clamped into the volume
    // first, walked as the shader walks it.
    Page lookup(double x, double y, double z) const;

private:
    void fill(std::size_t entry, const BrickKey& key, const ResidentLookup& resident);
    PageEntry leaf(const BrickKey& key, const ResidentLookup& resident) const;

    const BrickLayout& layout_;
    std::vector<BrickKey> inner_;  // sorted by level, then z, y, x
    std::vector<BrickKey> drawn_;  // sorted likewise
    std::vector<PageEntry> entries_;
};

}  // namespace paging
