#include "drawing/PagedStandIn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "paging/StoreSource.h"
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
float sampleAt(paging::ValueType type, const unsigned char* brick, std::size_t i) {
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

// w of the stored value at index i of a brick, through the source's window.
float valueAt(const paging::BrickSource& source, const unsigned char* brick, std::size_t i) {
    const float sample = sampleAt(source.valueType(), brick, i);
    const std::optional<paging::ValueRange> window = source.window();
    return window ? mapToW(sample, ValueWindow{window->low, window->high}) : sample;
}

// The payload of one stored brick copied into the level's field.
void copyPayload(const paging::BrickSource& source, const paging::BrickKey& key, const unsigned char* brick,
                 ScalarField& field) {
    const paging::BrickLayout& layout = source.layout();
    const paging::VoxelBox box = layout.payloadBox(key);
    const std::int64_t stored = layout.storedEdge(), edge = layout.brickEdge();
    for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
        for (std::int64_t y = box.low[1]; y < box.high[1]; ++y)
            for (std::int64_t x = box.low[0]; x < box.high[0]; ++x) {
                const std::int64_t i = x - key.x * edge + 1, j = y - key.y * edge + 1, k = z - key.z * edge + 1;
                field.values[field.index(std::uint32_t(x), std::uint32_t(y), std::uint32_t(z))] =
                    valueAt(source, brick, std::size_t((k * stored + j) * stored + i));
            }
}

// The store's image the options choose, checked as convert checks it.
std::shared_ptr<const paging::BrickSource> storeSourceNamed(const std::string& name, const VolumeInput& storeImage) {
    const std::unique_ptr<VolumeReader> checked = storeImage.open(name);
    requireOneVolume(*checked, name);
    paging::StoreImageChoice choice;
    choice.firstLevel = storeImage.level;
    choice.timePoint = storeImage.frame.value_or(0);
    choice.channel = storeImage.channel.value_or(0);
    if (const std::optional<ValueWindow>& window = checked->description().window)
        choice.window = std::array<double, 2>{window->low, window->high};
    return std::make_shared<paging::StoreSource>(store::StoreReader(name), choice);
}

// The spacing of the stand-in's voxels: a volume is placed with its
// spacing over its voxels divided by its longest axis in voxels
// (Environment::normalisation), so the source's spacing times its voxels
// per stand-in voxel along the axis, over that ratio along the longest
// axes, covers the box a volume of the source's voxels covers.
Vector standInSpacing(const paging::BrickSource& source, const paging::Extent& standIn) {
    const paging::Extent& extent = source.layout().extent();
    const std::array<double, 3> spacing = source.spacing();
    const double longest = double(*std::max_element(extent.begin(), extent.end()));
    const double longestStandIn = double(*std::max_element(standIn.begin(), standIn.end()));
    const auto along = [&](int a) {
        return float(spacing[std::size_t(a)] * double(extent[std::size_t(a)]) / double(standIn[std::size_t(a)]) *
                     longestStandIn / longest);
    };
    return Vector(along(0), along(1), along(2));
}

}  // namespace

std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name, const VolumeInput& storeImage) {
    if (isStoreName(name)) return storeSourceNamed(name, storeImage);
    const std::optional<paging::SyntheticParameters> parameters = paging::parseSyntheticName(name);
    if (!parameters) return nullptr;
    return std::make_shared<paging::SyntheticSource>(*parameters);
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
                copyPayload(source, key, brick.data(), field);
            }
    loadField(environment, field, standInSpacing(source, extent));
}
