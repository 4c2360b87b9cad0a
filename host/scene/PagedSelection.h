#pragma once

#include <array>
#include <optional>

#include "paging/BrickSource.h"
#include "voxels/Selection.h"

// A selection rule over a paged source, in the source's level-0 voxels, as
// the paged selection program evaluates it at whatever level a page is
// drawn at: a threshold selects the voxels of that level whose w lies in
// its range (the mask between voxel centres blended as a linearly filtered
// mask texture blends it), a box selects the level-0 voxels it holds
// (their mask filtered the same way, at level 0 whatever the level drawn).
class PagedSelection {
public:
    PagedSelection(const SelectionRule& rule, const paging::BrickSource& source);

    // Whether the rule selects nothing of the volume whatever its values:
    // a box outside it, a range of w outside 0..1 of a windowed source.
    bool empty() const { return empty_; }
    // The region the selected voxels and their filtered edges lie in:
    // low and high corners, in level-0 voxel positions.
    const std::array<std::array<float, 3>, 2>& region() const { return region_; }
    // Whether a brick whose samples lie in range and which covers region
    // may hold selected voxels.
    bool mayHold(const paging::ValueRange& range, const std::array<std::array<double, 3>, 2>& region) const;
    // Sets the rule's uniforms of the paged selection program in use.
    void setUniforms(unsigned int program) const;

private:
    void selectSamples(const SelectionRule& rule, const std::optional<paging::ValueRange>& window);

    bool threshold_ = true;
    bool empty_ = false;
    // The samples (the source's values before its window) a threshold selects.
    paging::ValueRange samples_;
    // Where a box's filtered mask starts rising and ends falling along each
    // axis: a voxel's centre before the first selected one and after the
    // last one, or beyond the volume where the box reaches its faces (the
    // mask there repeats the edge voxels, as clamp-to-edge filtering does).
    std::array<float, 3> rampLow_{};
    std::array<float, 3> rampHigh_{};
    std::array<std::array<float, 3>, 2> region_{};
};
