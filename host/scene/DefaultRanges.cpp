#include "scene/DefaultRanges.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "scene/DrawingModes.h"

float valueAtFraction(std::vector<float>& values, double fraction) {
    const double rank = std::ceil(fraction * double(values.size()));
    const std::size_t index = std::size_t(std::clamp(rank - 1.0, 0.0, double(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

void setDefaultRanges(std::vector<float> values, TransferFunction& transfer, bool window, bool opacity) {
    if (values.empty()) return;
    const float low = valueAtFraction(values, kWindowLow);
    const float high = valueAtFraction(values, kWindowHigh);
    const float opaqueFrom = valueAtFraction(values, kOpacityLow);
    if (window && low < high) {
        transfer.windowLow = low;
        transfer.windowHigh = high;
    }
    if (opacity && opaqueFrom < high) {
        transfer.opacityLow = opaqueFrom;
        // Where samples build up, the ramp rises slower; a maximum is shown at its own opacity.
        const double reached = drawingMode(transfer.mode).opacityFollowsSpacing ? kOpacityAtWindowHigh : 1.0;
        transfer.opacityHigh = float(opaqueFrom + (double(high) - opaqueFrom) / reached);
    }
}

std::size_t sampledBlockStride(std::size_t blocksX, std::size_t blocksY, std::size_t blocksZ, std::size_t limit) {
    constexpr std::size_t kVoxels = kSampledBlockEdge * kSampledBlockEdge * kSampledBlockEdge;
    const std::size_t wanted = std::max<std::size_t>(limit, kVoxels);
    const std::size_t layer = blocksX * blocksY;
    std::size_t every = std::max<std::size_t>(1, (layer * blocksZ * kVoxels + wanted - 1) / wanted);
    // A stride sharing a factor with a layer's blocks would keep coming back
    // to the same few columns (every 16th of 32 x 32 takes only x = 0 and 16).
    while (std::gcd(every, layer) != 1) ++every;
    return every;
}

std::vector<float> sampleValues(const DataVolume& data, std::size_t limit) {
    static_assert(std::size_t(DataBrick::kLevelZeroCells) == kSampledBlockEdge * kSampledBlockEdge * kSampledBlockEdge);
    constexpr std::size_t kVoxels = DataBrick::kLevelZeroCells;
    const std::size_t bricks = std::size_t(data.blocksX()) * data.blocksY() * data.blocksZ();
    const std::size_t every = sampledBlockStride(data.blocksX(), data.blocksY(), data.blocksZ(), limit);
    std::vector<float> values;
    values.reserve(std::min(bricks / every + 1, std::max(limit, kVoxels) / kVoxels + 1) * kVoxels);
    std::size_t index = 0;
    data.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& brick) {
        if (index++ % every != 0) return;
        // Only the cells of voxels inside the volume: a brick at its far faces reaches beyond.
        brickvis::forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            if (!data.contains(x, y, z)) return;
            const float w = brick.cells[i].w;
            if (std::isfinite(w)) values.push_back(w);
        });
    });
    return values;
}
