/*
 * Turns the text of a selection rule into a SelectionRule and applies such a rule to the
 * environment's current data volume. The outcome replaces the current selection volume: 1 in
 * selected cells, 0 in the others, stored brick by brick. Both kinds of rule go through one test
 * per cell, which sees the cell's position and its data.
 */
#include "Selection.h"

#include <stdexcept>

#include "Arguments.h"

namespace {

bool selected(const SelectionRule& rule, std::uint32_t x, std::uint32_t y, std::uint32_t z, const DataCell& cell) {
    // Both bounds are inclusive, and a NaN w fails both comparisons, so it is not selected.
    if (rule.kind == SelectionRule::Kind::Threshold) return cell.w >= rule.low && cell.w <= rule.high;
    return x >= rule.boxMin.x && x <= rule.boxMax.x && y >= rule.boxMin.y && y <= rule.boxMax.y &&
           z >= rule.boxMin.z && z <= rule.boxMax.z;
}

}  // namespace

SelectionRule parseSelection(const std::string& text) {
    SelectionRule rule;
    const std::size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string values = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "threshold") {
        const std::size_t second = values.find(':');
        // With "threshold:0.2", second is npos and the whole of "0.2" is parsed, while high keeps
        // its default.
        rule.low = parseNumbers("--select threshold", values.substr(0, second), 1)[0];
        if (second != std::string::npos)
            rule.high = parseNumbers("--select threshold", values.substr(second + 1), 1)[0];
        return rule;
    }
    if (kind == "box") {
        const std::vector<float> corners = parseNumbers("--select box", values, 6);
        rule.kind = SelectionRule::Kind::Box;
        rule.boxMin = Vector(corners[0], corners[1], corners[2]);
        rule.boxMax = Vector(corners[3], corners[4], corners[5]);
        return rule;
    }
    throw std::invalid_argument("bad --select '" + text +
                                "': expected threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1");
}

std::size_t selectVoxels(Environment& environment, const SelectionRule& rule) {
    const DataVolume& data = environment.currentDataVolume();
    SelectionVolume& selection = environment.currentSelectionVolume();
    selection.resize(data.width(), data.height(), data.depth());
    selection.clear();
    selection.scale = data.scale;
    std::size_t count = 0;
    float cells[512];
    data.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& brick) {
        std::size_t inBrick = 0;
        forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            // Blocks at the volume's far edges can reach past it, so contains must hold before a
            // cell may count.
            cells[i] = data.contains(x, y, z) && selected(rule, x, y, z, brick.cells[i]) ? 1.0f : 0.0f;
            inBrick += cells[i] != 0.0f;
        });
        // A block without a selected cell is not stored, which keeps the selection sparse.
        if (inBrick == 0) return;
        selection.setBrick(bx * 8, by * 8, bz * 8, BrickRef<float>(cells));
        count += inBrick;
    });
    return count;
}
