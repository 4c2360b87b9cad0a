#include "paging/BrickBlocks.h"

#include <algorithm>
#include <cmath>

namespace paging {

namespace {

// The largest of the values step apart over stored voxels [8b, 8b + 10) of
// block b (cut at the stored edge): brick voxels [8b, 8b + 8) and the voxel
// around them, since stored voxel j is brick voxel j - 1.
float blockMaximum(const float* values, std::size_t step, int b, int storedEdge) {
    float peak = -INFINITY;
    for (int j = b * kBlockVoxels; j < std::min(storedEdge, b * kBlockVoxels + kBlockVoxels + 2); ++j) {
        const float value = values[std::size_t(j) * step];
        peak = std::isnan(value) || std::isnan(peak) ? NAN : std::max(peak, value);
    }
    return peak;
}

// Separably: each row along x becomes its blocks, then along y, then z; a
// NaN stays NaN through every maximum and becomes an infinite peak at the end.
template <typename Value>
std::vector<float> peaksOf(const Value* stored, int brickEdge, float unit) {
    const int n = brickEdge + 2, blocks = blocksPerBrick(brickEdge);
    std::vector<float> row(static_cast<std::size_t>(n));
    std::vector<float> alongX(std::size_t(blocks) * n * n);  // [z][y][bx]
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y) {
            const Value* values = stored + (std::size_t(z) * n + y) * n;
            for (int x = 0; x < n; ++x) row[std::size_t(x)] = float(values[x]) / unit;
            for (int b = 0; b < blocks; ++b)
                alongX[(std::size_t(z) * n + y) * blocks + b] = blockMaximum(row.data(), 1, b, n);
        }
    std::vector<float> alongY(std::size_t(blocks) * blocks * n);  // [z][by][bx]
    for (int z = 0; z < n; ++z)
        for (int by = 0; by < blocks; ++by)
            for (int bx = 0; bx < blocks; ++bx)
                alongY[(std::size_t(z) * blocks + by) * blocks + bx] =
                    blockMaximum(&alongX[std::size_t(z) * n * blocks + bx], blocks, by, n);
    std::vector<float> peaks(std::size_t(blocks) * blocks * blocks);
    const std::size_t layer = std::size_t(blocks) * blocks;
    for (int bz = 0; bz < blocks; ++bz)
        for (std::size_t i = 0; i < layer; ++i) {
            const float peak = blockMaximum(&alongY[i], layer, bz, n);
            peaks[std::size_t(bz) * layer + i] = std::isnan(peak) ? INFINITY : peak;
        }
    return peaks;
}

}  // namespace

int blocksPerBrick(int brickEdge) { return (brickEdge + kBlockVoxels - 1) / kBlockVoxels; }

std::vector<float> blockPeaks(ValueType type, const void* brick, int brickEdge) {
    switch (type) {
    case ValueType::U8: return peaksOf(static_cast<const std::uint8_t*>(brick), brickEdge, 255.0f);
    case ValueType::U16: return peaksOf(static_cast<const std::uint16_t*>(brick), brickEdge, 65535.0f);
    case ValueType::F32: return peaksOf(static_cast<const float*>(brick), brickEdge, 1.0f);
    }
    return {};
}

}  // namespace paging
