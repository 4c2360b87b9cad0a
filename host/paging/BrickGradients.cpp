#include "paging/BrickGradients.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "voxels/BlockCells.h"
#include "voxels/UnitBytes.h"

namespace paging {

namespace {

// The largest value of a type, which sampling sees as 1.
float unitOf(ValueType type) {
    switch (type) {
    case ValueType::U8: return 255.0f;
    case ValueType::U16: return 65535.0f;
    case ValueType::F32: return 1.0f;
    }
    return 1.0f;
}

// w of padded's voxels, addressed by their level coordinates.
template <typename T>
struct PaddedW {
    const T* values;
    std::int64_t edge;
    Extent first;  // the level voxel of padded's first voxel
    float unit;
    std::optional<ValueRange> window;

    float operator()(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        const std::int64_t i = std::int64_t(x) - first[0], j = std::int64_t(y) - first[1], k = std::int64_t(z) - first[2];
        const float sample = float(values[std::size_t(i + edge * (j + edge * k))]) / unit;
        if (!window) return sample;
        return std::clamp((sample - window->low) / (window->high - window->low), 0.0f, 1.0f);
    }
};

template <typename T>
void gradientsOf(const BrickLayout& layout, const PaddedW<T>& w, const BrickKey& key, unsigned char* gradients) {
    const Extent& level = layout.levelExtent(key.level);
    const std::uint32_t size[3] = {std::uint32_t(level[0]), std::uint32_t(level[1]), std::uint32_t(level[2])};
    const std::int64_t edge = layout.storedEdge();
    // Stored voxel s along an axis holds level voxel first + 1 + s, clamped into the level.
    const auto held = [&](int axis, std::int64_t s) {
        return std::uint32_t(std::clamp<std::int64_t>(w.first[axis] + 1 + s, 0, level[axis] - 1));
    };
    unsigned char* texel = gradients;
    for (std::int64_t z = 0; z < edge; ++z)
        for (std::int64_t y = 0; y < edge; ++y)
            for (std::int64_t x = 0; x < edge; ++x, texel += kGradientTexelBytes) {
                const Vector g = unitGradient(w, size[0], size[1], size[2], held(0, x), held(1, y), held(2, z));
                texel[0] = gradientByte(g.x);
                texel[1] = gradientByte(g.y);
                texel[2] = gradientByte(g.z);
                texel[3] = 255;
            }
}

}  // namespace

std::size_t gradientBytes(const BrickLayout& layout) { return layout.storedVoxels() * kGradientTexelBytes; }

void brickGradients(const BrickLayout& layout, ValueType type, const std::optional<ValueRange>& window,
                    const BrickKey& key, const void* padded, unsigned char* gradients) {
    const VoxelBox payload = layout.payloadBox(key);
    const Extent first{payload.low[0] - kGradientApron, payload.low[1] - kGradientApron, payload.low[2] - kGradientApron};
    const std::int64_t edge = layout.paddedEdge(kGradientApron);
    switch (type) {
    case ValueType::U8:
        return gradientsOf(layout, PaddedW<std::uint8_t>{static_cast<const std::uint8_t*>(padded), edge, first, unitOf(type), window},
                           key, gradients);
    case ValueType::U16:
        return gradientsOf(layout, PaddedW<std::uint16_t>{static_cast<const std::uint16_t*>(padded), edge, first, unitOf(type), window},
                           key, gradients);
    case ValueType::F32:
        return gradientsOf(layout, PaddedW<float>{static_cast<const float*>(padded), edge, first, unitOf(type), window},
                           key, gradients);
    }
}

// Each row moves to before where it was, or stays: rows in order never
// overwrite one still to move.
void cropToStored(const BrickLayout& layout, ValueType type, void* padded) {
    unsigned char* bytes = static_cast<unsigned char*>(padded);
    const std::size_t valueBytes = bytesPerValue(type);
    const std::size_t stored = std::size_t(layout.storedEdge()), edge = std::size_t(layout.paddedEdge(kGradientApron));
    const std::size_t margin = std::size_t(kGradientApron - 1);
    for (std::size_t z = 0; z < stored; ++z)
        for (std::size_t y = 0; y < stored; ++y)
            std::memmove(bytes + (y + stored * z) * stored * valueBytes,
                         bytes + (margin + edge * (y + margin + edge * (z + margin))) * valueBytes, stored * valueBytes);
}

}  // namespace paging
