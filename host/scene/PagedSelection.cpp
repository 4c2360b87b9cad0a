#include "scene/PagedSelection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "scene/VolumePrograms.h"

namespace {

constexpr float kLowest = -std::numeric_limits<float>::max();
constexpr float kHighest = std::numeric_limits<float>::max();
// Beyond any volume's faces.
constexpr float kFar = 1e30f;

}  // namespace

PagedSelection::PagedSelection(const SelectionRule& rule, const paging::BrickSource& source) {
    const paging::Extent& extent = source.layout().extent();
    for (int a = 0; a < 3; ++a) region_[1][std::size_t(a)] = float(extent[std::size_t(a)]);
    if (rule.kind == SelectionRule::Kind::Threshold) {
        selectSamples(rule, source.window());
        return;
    }
    threshold_ = false;
    const Vector low = rule.boxMin, high = rule.boxMax;
    const float corners[2][3] = {{low.x, low.y, low.z}, {high.x, high.y, high.z}};
    for (std::size_t a = 0; a < 3; ++a) {
        const double last = double(extent[a] - 1);
        const double first = std::max(0.0, std::ceil(double(corners[0][a])));
        const double end = std::min(last, std::floor(double(corners[1][a])));
        empty_ = empty_ || first > end;
        rampLow_[a] = first == 0.0 ? -kFar : float(first - 0.5);
        rampHigh_[a] = end == last ? kFar : float(end + 1.5);
        region_[0][a] = std::max(0.0f, rampLow_[a]);
        region_[1][a] = std::min(region_[1][a], rampHigh_[a]);
    }
}

// A window turns samples into w = (sample - low) / (high - low), clamped to
// 0..1: w at or below 0 is every sample up to the window's low end, w at or
// above 1 every sample from its high end on.
void PagedSelection::selectSamples(const SelectionRule& rule, const std::optional<paging::ValueRange>& window) {
    if (!window) {
        samples_ = {rule.low, rule.high};
        return;
    }
    empty_ = rule.low > 1.0f || rule.high < 0.0f;
    const double span = double(window->high) - window->low;
    samples_.low = rule.low <= 0.0f ? kLowest : float(window->low + rule.low * span);
    samples_.high = rule.high >= 1.0f ? kHighest : float(window->low + rule.high * span);
}

bool PagedSelection::mayHold(const paging::ValueRange& range,
                             const std::array<std::array<double, 3>, 2>& region) const {
    if (empty_) return false;
    if (threshold_) return range.high >= samples_.low && range.low <= samples_.high;
    for (std::size_t a = 0; a < 3; ++a)
        if (!(region[0][a] < region_[1][a] && region[1][a] > region_[0][a])) return false;
    return true;
}

void PagedSelection::setUniforms(unsigned int program) const {
    setUniform(program, "selectionIsBox", threshold_ ? 0 : 1);
    setUniform(program, "selectionSamples", samples_.low, samples_.high);
    setUniform(program, "selectionRampLow", rampLow_[0], rampLow_[1], rampLow_[2]);
    setUniform(program, "selectionRampHigh", rampHigh_[0], rampHigh_[1], rampHigh_[2]);
    // A threshold's rays leap over the blocks whose every sample lies below its range.
    setUniform(program, "selectedFrom", threshold_ ? samples_.low : kLowest);
}
