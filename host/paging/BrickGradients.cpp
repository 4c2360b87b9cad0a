#include "paging/BrickGradients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "voxels/BlockCells.h"
#include "voxels/UnitBytes.h"

namespace paging {

namespace {

// The largest value of a type, which sampling sees as 1.
float largestOf(ValueType type) {
    switch (type) {
    case ValueType::U8: return 255.0f;
    case ValueType::U16: return 65535.0f;
    case ValueType::F32: return 1.0f;
    }
    return 1.0f;
}

// w of padded's voxels, by their index or their level coordinates.
template <typename T>
struct PaddedW {
    const T* values;
    std::int64_t edge;
    Extent first;  // the level voxel of padded's first voxel
    float toSample;  // 1 / the type's largest value
    std::optional<ValueRange> window;
    float perWindow;  // 1 / the window's span

    PaddedW(const void* padded, std::int64_t e, const Extent& f, ValueType type, const std::optional<ValueRange>& w)
        : values(static_cast<const T*>(padded)), edge(e), first(f), toSample(1.0f / largestOf(type)), window(w),
          perWindow(w ? 1.0f / (w->high - w->low) : 1.0f) {}

    float at(std::size_t i) const {
        const float sample = float(values[i]) * toSample;
        if (!window) return sample;
        return std::clamp((sample - window->low) * perWindow, 0.0f, 1.0f);
    }
    // The texel's R: a u8 value itself.
    unsigned char valueByte(std::size_t i) const {
        if constexpr (std::is_same_v<T, std::uint8_t>) return values[i];
        return 0;
    }
    float operator()(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        const std::int64_t i = std::int64_t(x) - first[0], j = std::int64_t(y) - first[1], k = std::int64_t(z) - first[2];
        return at(std::size_t(i + edge * (j + edge * k)));
    }
};

void writeGradient(const Vector& g, unsigned char* texel) {
    texel[1] = gradientByte(g.x);
    texel[2] = gradientByte(g.y);
    texel[3] = gradientByte(g.z);
}

// The differences along each axis made unit; none where they are all 0 or
// one is not finite.
void writeUnitGradient(float dx, float dy, float dz, unsigned char* texel) {
    const float squared = dx * dx + dy * dy + dz * dz;
    if (!(squared > 0.0f) || !std::isfinite(squared)) return writeGradient(Vector(0, 0, 0), texel);
    const float scale = 1.0f / std::sqrt(squared);
    texel[1] = unitByte(0.5f + 0.5f * dx * scale);
    texel[2] = unitByte(0.5f + 0.5f * dy * scale);
    texel[3] = unitByte(0.5f + 0.5f * dz * scale);
}

// Stored voxels s along an axis in [low, high) hold level voxels with both
// neighbours inside the level, where the differences need no clamping.
struct InnerSpan {
    std::int64_t low, high;
    bool holds(std::int64_t s) const { return s >= low && s < high; }
};

// Inside the spans of all three axes, the differences take padded's
// neighbours directly, as unitGradient would take them.
template <typename T>
void gradientsOf(const BrickLayout& layout, const PaddedW<T>& w, const BrickKey& key, unsigned char* gradients) {
    const Extent& level = layout.levelExtent(key.level);
    const std::uint32_t size[3] = {std::uint32_t(level[0]), std::uint32_t(level[1]), std::uint32_t(level[2])};
    const std::int64_t edge = layout.storedEdge();
    // Stored voxel s along an axis holds level voxel first + 1 + s, clamped into the level.
    const auto held = [&](int axis, std::int64_t s) {
        return std::uint32_t(std::clamp<std::int64_t>(w.first[axis] + 1 + s, 0, level[axis] - 1));
    };
    InnerSpan inner[3];
    for (int a = 0; a < 3; ++a)
        inner[a] = {std::max<std::int64_t>(0, 1 - (w.first[a] + 1)), std::min(edge, level[a] - 1 - (w.first[a] + 1))};
    const std::size_t row = std::size_t(w.edge), plane = row * row;
    unsigned char* texel = gradients;
    for (std::int64_t z = 0; z < edge; ++z)
        for (std::int64_t y = 0; y < edge; ++y) {
            const bool innerRow = inner[1].holds(y) && inner[2].holds(z);
            for (std::int64_t x = 0; x < edge; ++x, texel += kGradientTexelBytes) {
                // Stored voxel s is padded voxel s + 1.
                const std::size_t i = std::size_t(x + 1) + row * std::size_t(y + 1) + plane * std::size_t(z + 1);
                texel[0] = w.valueByte(i);
                if (innerRow && inner[0].holds(x))
                    writeUnitGradient(w.at(i + 1) - w.at(i - 1), w.at(i + row) - w.at(i - row),
                                      w.at(i + plane) - w.at(i - plane), texel);
                else
                    writeGradient(unitGradient(w, size[0], size[1], size[2], held(0, x), held(1, y), held(2, z)), texel);
            }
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
    case ValueType::U8: return gradientsOf(layout, PaddedW<std::uint8_t>(padded, edge, first, type, window), key, gradients);
    case ValueType::U16: return gradientsOf(layout, PaddedW<std::uint16_t>(padded, edge, first, type, window), key, gradients);
    case ValueType::F32: return gradientsOf(layout, PaddedW<float>(padded, edge, first, type, window), key, gradients);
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
