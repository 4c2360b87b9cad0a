#include "drawing/PagedStandIn.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "paging/SyntheticSource.h"
#include "voxels/VoxelField.h"

namespace {

// The finest level whose every axis holds at most kStandInEdge voxels.
int standInLevel(const paging::BrickLayout& layout) {
    for (int level = 0; level < layout.coarsestLevel(); ++level) {
        const paging::Extent& e = layout.levelExtent(level);
        if (e[0] <= kStandInEdge && e[1] <= kStandInEdge && e[2] <= kStandInEdge) return level;
    }
    return layout.coarsestLevel();
}

// The stored value at index i of a brick, as sampling sees it.
float valueAt(paging::ValueType type, const unsigned char* brick, std::size_t i) {
    switch (type) {
    case paging::ValueType::U8: return brick[i] / 255.0f;
    case paging::ValueType::U16: {
        std::uint16_t v;
        std::memcpy(&v, brick + 2 * i, 2);
        return v / 65535.0f;
    }
    case paging::ValueType::F32: {
        float v;
        std::memcpy(&v, brick + 4 * i, 4);
        return v;
    }
    }
    return 0.0f;
}

// The payload of one stored brick copied into the level's field.
void copyPayload(const paging::BrickLayout& layout, paging::ValueType type, const paging::BrickKey& key,
                 const unsigned char* brick, ScalarField& field) {
    const paging::VoxelBox box = layout.payloadBox(key);
    const std::int64_t stored = layout.storedEdge(), edge = layout.brickEdge();
    for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
        for (std::int64_t y = box.low[1]; y < box.high[1]; ++y)
            for (std::int64_t x = box.low[0]; x < box.high[0]; ++x) {
                const std::int64_t i = x - key.x * edge + 1, j = y - key.y * edge + 1, k = z - key.z * edge + 1;
                field.values[field.index(std::uint32_t(x), std::uint32_t(y), std::uint32_t(z))] =
                    valueAt(type, brick, std::size_t((k * stored + j) * stored + i));
            }
}

}  // namespace

std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name) {
    const std::optional<paging::SyntheticParameters> parameters = paging::parseSyntheticName(name);
    if (!parameters) return nullptr;
    return std::make_shared<paging::SyntheticSource>(*parameters);
}

VoxelSpacing standInSpacing(const paging::BrickSource& source) {
    const float voxels = float(std::ldexp(1.0, standInLevel(source.layout())));
    VoxelSpacing spacing;
    spacing.step = Vector(voxels, voxels, voxels);
    spacing.unit = "voxels";
    return spacing;
}

void placeStandIn(Environment& environment, const paging::BrickSource& source) {
    const paging::BrickLayout& layout = source.layout();
    const int level = standInLevel(layout);
    const paging::Extent& extent = layout.levelExtent(level);
    ScalarField field{std::uint32_t(extent[0]), std::uint32_t(extent[1]), std::uint32_t(extent[2])};
    std::vector<unsigned char> brick(source.brickBytes());
    const paging::Extent grid = layout.brickGrid(level);
    for (std::int64_t z = 0; z < grid[2]; ++z)
        for (std::int64_t y = 0; y < grid[1]; ++y)
            for (std::int64_t x = 0; x < grid[0]; ++x) {
                const paging::BrickKey key{level, x, y, z};
                source.read(key, brick.data());
                copyPayload(layout, source.valueType(), key, brick.data(), field);
            }
    loadField(environment, field, Vector(1, 1, 1));
}
