/*
 * Builds a new selection volume by testing the current data volume block by block, 512 cells at a
 * time. Each block's result goes into the selection as a brick of ones and zeros, and the ones are
 * counted on the way.
 */
#include "voxels/Selection.h"

#include "brickfile/VolumeKind.h"

namespace {

bool selected(const SelectionRule& rule, std::uint32_t x, std::uint32_t y, std::uint32_t z, const DataCell& cell) {
    // A NaN fails both comparisons, so it is never selected.
    if (rule.kind == SelectionRule::Kind::Threshold) return cell.w >= rule.low && cell.w <= rule.high;
    return x >= rule.boxMin.x && x <= rule.boxMax.x && y >= rule.boxMin.y && y <= rule.boxMax.y &&
           z >= rule.boxMin.z && z <= rule.boxMax.z;
}

}  // namespace

std::size_t selectVoxels(Environment& environment, const SelectionRule& rule) {
    const DataVolume& data = environment.currentDataVolume();
    SelectionVolume& selection =
        brickfile::makeNewSelection(environment, data.width(), data.height(), data.depth(), data.scale);
    std::size_t count = 0;
    float cells[512];
    data.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& brick) {
        std::size_t inBrick = 0;
        brickvis::forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            // Border blocks reach past the volume: at width 20 the third covers x 16 to 23, and 20
            // to 23 must stay 0 and uncounted.
            cells[i] = data.contains(x, y, z) && selected(rule, x, y, z, brick.cells[i]) ? 1.0f : 0.0f;
            inBrick += cells[i] != 0.0f;
        });
        if (inBrick == 0) return;
        selection.setBrick(bx * 8, by * 8, bz * 8, BrickRef<float>(cells));
        count += inBrick;
    });
    return count;
}
