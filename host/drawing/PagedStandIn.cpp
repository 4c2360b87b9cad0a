#include "drawing/PagedStandIn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "brickfile/Records.h"
#include "brickfile/VolumeKind.h"
#include "paging/PairSource.h"
#include "paging/StoreSource.h"
#include "paging/SyntheticSource.h"
#include "scene/DefaultRanges.h"
#include "volume/MemoryBudget.h"
#include "voxels/VolumeReader.h"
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

// Visits the voxels of a box, x fastest.
template <typename Visit>
void forEachVoxelOf(const paging::VoxelBox& box, Visit visit) {
    for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
        for (std::int64_t y = box.low[1]; y < box.high[1]; ++y)
            for (std::int64_t x = box.low[0]; x < box.high[0]; ++x) visit(x, y, z);
}

// w of voxel (x, y, z) of the brick's level, one of its payload's, from the stored brick.
float payloadValueAt(const paging::BrickSource& source, const paging::BrickKey& key, const unsigned char* brick,
                     std::int64_t x, std::int64_t y, std::int64_t z) {
    const paging::BrickLayout& layout = source.layout();
    const std::int64_t stored = layout.storedEdge(), edge = layout.brickEdge();
    const std::int64_t i = x - key.x * edge + 1, j = y - key.y * edge + 1, k = z - key.z * edge + 1;
    return valueAt(source, brick, std::size_t((k * stored + j) * stored + i));
}

// The payload of one stored brick copied into the level's field.
void copyPayload(const paging::BrickSource& source, const paging::BrickKey& key, const unsigned char* brick,
                 ScalarField& field) {
    forEachVoxelOf(source.layout().payloadBox(key), [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        field.values[field.index(std::uint32_t(x), std::uint32_t(y), std::uint32_t(z))] =
            payloadValueAt(source, key, brick, x, y, z);
    });
}

// The most bricks a sample of a paged source's values reads, so that the
// first picture of even the largest source waits for little more than its
// stand-in: a brick is made or read whole, for however few of its voxels.
constexpr std::size_t kMostSampledBricks = 64;

paging::VoxelBox overlap(const paging::VoxelBox& a, const paging::VoxelBox& b) {
    paging::VoxelBox box;
    for (int axis = 0; axis < 3; ++axis) {
        box.low[axis] = std::max(a.low[axis], b.low[axis]);
        box.high[axis] = std::max(box.low[axis], std::min(a.high[axis], b.high[axis]));
    }
    return box;
}

// The blocks of a level that a sample of at most limit values takes, as a
// dense volume's sample takes its bricks (sampleValues): every n-th block
// of kSampledBlockEdge^3 voxels, clamped to the level.
std::vector<paging::VoxelBox> sampledBlocks(const paging::Extent& extent, std::size_t limit) {
    const std::int64_t edge = std::int64_t(kSampledBlockEdge);
    const paging::Extent grid{(extent[0] + edge - 1) / edge, (extent[1] + edge - 1) / edge,
                              (extent[2] + edge - 1) / edge};
    const std::size_t blocks = std::size_t(grid[0]) * std::size_t(grid[1]) * std::size_t(grid[2]);
    const std::size_t every =
        sampledBlockStride(std::size_t(grid[0]), std::size_t(grid[1]), std::size_t(grid[2]), limit);
    std::vector<paging::VoxelBox> taken;
    for (std::size_t index = 0; index < blocks; index += every) {
        const paging::Extent block{std::int64_t(index % std::size_t(grid[0])),
                                   std::int64_t(index / std::size_t(grid[0]) % std::size_t(grid[1])),
                                   std::int64_t(index / (std::size_t(grid[0]) * std::size_t(grid[1])))};
        paging::VoxelBox box;
        for (int axis = 0; axis < 3; ++axis) {
            box.low[axis] = block[std::size_t(axis)] * edge;
            box.high[axis] = std::min(box.low[axis] + edge, extent[std::size_t(axis)]);
        }
        taken.push_back(box);
    }
    return taken;
}

// A level-0 brick with the sampled blocks, or their parts, that lie in it.
struct SampledBrick {
    paging::BrickKey key;
    std::vector<paging::VoxelBox> parts;
};

// The level-0 bricks that hold the blocks, each once, x fastest, with the
// part of every block inside them.
std::vector<SampledBrick> bricksHolding(const paging::BrickLayout& layout,
                                        const std::vector<paging::VoxelBox>& blocks) {
    std::vector<SampledBrick> bricks;
    const std::int64_t edge = layout.brickEdge();
    for (const paging::VoxelBox& block : blocks)
        for (std::int64_t z = block.low[2] / edge; z <= (block.high[2] - 1) / edge; ++z)
            for (std::int64_t y = block.low[1] / edge; y <= (block.high[1] - 1) / edge; ++y)
                for (std::int64_t x = block.low[0] / edge; x <= (block.high[0] - 1) / edge; ++x) {
                    const paging::BrickKey key{0, x, y, z};
                    bricks.push_back({key, {overlap(block, layout.payloadBox(key))}});
                }
    const auto order = [](const SampledBrick& a, const SampledBrick& b) {
        return std::tie(a.key.z, a.key.y, a.key.x) < std::tie(b.key.z, b.key.y, b.key.x);
    };
    std::stable_sort(bricks.begin(), bricks.end(), order);
    std::vector<SampledBrick> merged;
    for (SampledBrick& brick : bricks) {
        if (merged.empty() || merged.back().key != brick.key) merged.push_back({brick.key, {}});
        std::vector<paging::VoxelBox>& parts = merged.back().parts;
        parts.insert(parts.end(), brick.parts.begin(), brick.parts.end());
    }
    return merged;
}

// How many bricks along each axis a lattice of at most count bricks spread
// over the grid takes: the axis whose bricks lie furthest apart gains one
// while the lattice stays within count.
paging::Extent latticeCounts(const paging::Extent& grid, std::size_t count) {
    paging::Extent taken{1, 1, 1};
    for (bool grown = true; grown;) {
        grown = false;
        std::array<int, 3> axes{0, 1, 2};
        std::sort(axes.begin(), axes.end(), [&](int a, int b) {
            return double(grid[std::size_t(a)]) / double(taken[std::size_t(a)]) >
                   double(grid[std::size_t(b)]) / double(taken[std::size_t(b)]);
        });
        for (int axis : axes) {
            paging::Extent more = taken;
            ++more[std::size_t(axis)];
            if (more[std::size_t(axis)] > grid[std::size_t(axis)] ||
                std::size_t(more[0] * more[1] * more[2]) > count)
                continue;
            taken = more;
            grown = true;
            break;
        }
    }
    return taken;
}

// Whole level-0 bricks, as many as hold about limit voxels and at most
// kMostSampledBricks, evenly spread along each axis of the grid, each at
// the middle of its share.
std::vector<SampledBrick> latticeOfBricks(const paging::BrickLayout& layout, std::size_t limit) {
    const std::size_t brickVoxels = std::size_t(layout.brickEdge()) * layout.brickEdge() * layout.brickEdge();
    const std::size_t count = std::clamp<std::size_t>(limit / brickVoxels, 1, kMostSampledBricks);
    const paging::Extent grid = layout.brickGrid(0);
    const paging::Extent taken = latticeCounts(grid, count);
    const auto at = [&](std::size_t axis, std::int64_t i) { return (2 * i + 1) * grid[axis] / (2 * taken[axis]); };
    std::vector<SampledBrick> bricks;
    for (std::int64_t z = 0; z < taken[2]; ++z)
        for (std::int64_t y = 0; y < taken[1]; ++y)
            for (std::int64_t x = 0; x < taken[0]; ++x) {
                const paging::BrickKey key{0, at(0, x), at(1, y), at(2, z)};
                bricks.push_back({key, {layout.payloadBox(key)}});
            }
    return bricks;
}

// The level-0 bricks a sample of at most limit values reads, with the
// voxels it takes from each: the blocks a dense volume's sample takes when
// they lie in few enough bricks, or the volume holds no more voxels than
// the sample, otherwise a lattice of whole bricks.
std::vector<SampledBrick> sampledBricks(const paging::BrickLayout& layout, std::size_t limit) {
    const paging::Extent& extent = layout.extent();
    std::vector<SampledBrick> blocks = bricksHolding(layout, sampledBlocks(extent, limit));
    const bool fewVoxels = double(extent[0]) * double(extent[1]) * double(extent[2]) <= double(limit);
    return blocks.size() <= kMostSampledBricks || fewVoxels ? blocks : latticeOfBricks(layout, limit);
}

// What importing the pair and drawing it from dense textures take: the
// grids and a brick per record (as the importer counts them), the driver's
// copies of the data at full and half resolution, the largest texture built
// and the selection's mask.
std::uint64_t denseDrawingBytes(const brickfile::HeaderValues& v, std::uint64_t brickFileBytes) {
    using Kind = brickfile::VolumeKind<DataCell>;
    const std::uint64_t records = std::min<std::uint64_t>(brickFileBytes / brickfile::kRecordBytes<DataCell>,
                                                          DataVolume::bricksFor(v.width, v.height, v.depth));
    const std::uint64_t import = brickvis::addBytes(Kind::gridBytes(v.width, v.height, v.depth),
                                                    brickvis::multiplyBytes(records, sizeof(Brick<DataCell>)));
    const std::uint64_t texels = brickvis::multiplyBytes(std::uint64_t(v.width) * v.height, std::uint64_t(v.depth) * 4);
    return brickvis::addBytes(import, brickvis::addBytes(brickvis::multiplyBytes(texels, 2), texels / 8 + texels / 4));
}

std::uint64_t fileBytes(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

bool fitsDense(const std::string& pair, const DenseLimits& limits) {
    const std::optional<brickfile::HeaderValues> header = paging::readPairHeaderQuietly(pair);
    if (!header) return true;
    if (limits.textureHolds && !limits.textureHolds(header->width, header->height, header->depth)) return false;
    const std::uint64_t available = brickvis::availableMemoryBytes();
    const std::uint64_t memory = limits.memory ? limits.memory : available - available / 10;
    return denseDrawingBytes(*header, fileBytes(pair)) <= memory;
}

// The stand-in's voxel spacing: its box, at the largest axis's scale that
// the placement divides by, is the source's.
Vector standInScale(const paging::BrickSource& source, const paging::Extent& standIn) {
    const paging::Extent& extent = source.layout().extent();
    const std::array<double, 3> spacing = source.spacing();
    const double ratio = double(std::max({standIn[0], standIn[1], standIn[2]})) /
                         double(std::max({extent[0], extent[1], extent[2]}));
    return Vector(spacing[0] * double(extent[0]) / double(standIn[0]) * ratio,
                  spacing[1] * double(extent[1]) / double(standIn[1]) * ratio,
                  spacing[2] * double(extent[2]) / double(standIn[2]) * ratio);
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

}  // namespace

std::shared_ptr<const paging::BrickSource> pagedSourceNamed(const std::string& name, const DenseLimits& limits,
                                                            const VolumeInput& storeImage) {
    if (brickfile::VolumeKind<DataCell>::matches(name))
        return fitsDense(name, limits) ? nullptr : std::make_shared<paging::PairSource>(name);
    if (isStoreName(name)) return storeSourceNamed(name, storeImage);
    const std::optional<paging::SyntheticParameters> parameters = paging::parseSyntheticName(name);
    if (!parameters) return nullptr;
    return std::make_shared<paging::SyntheticSource>(*parameters);
}

std::shared_ptr<const paging::BrickSource> pagedSourceFor(
    const DrawingRequest& request, const std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t)>& textureHolds) {
    return pagedSourceNamed(request.volume, {request.denseMemory, textureHolds}, request.storeImage);
}

std::array<std::string, 3> axisLettersFor(const DrawingRequest& request) {
    const std::string code =
        isStoreName(request.volume) ? request.storeImage.open(request.volume)->description().orientation.code() : "";
    if (code.size() != 3) return {"x", "y", "z"};
    return {code.substr(0, 1), code.substr(1, 1), code.substr(2, 1)};
}

MeasuredVoxels sourceVoxels(Environment& environment, const paging::BrickSource& source) {
    const paging::Extent& extent = source.layout().extent();
    const std::array<double, 3> step = source.spacing();
    const DataVolume& standIn = environment.currentDataVolume();
    MeasuredVoxels voxels;
    voxels.spacing.step = Vector(step[0], step[1], step[2]);
    voxels.spacing.unit = lengthUnitSymbol(source.spacingUnit());
    voxels.extent = extent;
    voxels.perDataVoxel = Vector(double(extent[0]) / standIn.width(), double(extent[1]) / standIn.height(),
                                 double(extent[2]) / standIn.depth());
    return voxels;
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
    loadField(environment, field, standInScale(source, extent));
}

SelectionRule standInRule(const MeasuredVoxels& voxels, const SelectionRule& rule) {
    if (rule.kind != SelectionRule::Kind::Box) return rule;
    // Stand-in voxel i has its centre at the data point i + 0.5: inside the
    // box when that point, in level-0 voxels, lies within it.
    const Vector half(0.5f, 0.5f, 0.5f);
    SelectionRule mapped = rule;
    mapped.boxMin = voxels.toData(rule.boxMin) - half;
    mapped.boxMax = voxels.toData(rule.boxMax) - half;
    return mapped;
}

std::vector<float> sampleSourceValues(const paging::BrickSource& source, std::size_t limit) {
    std::vector<float> values;
    std::vector<unsigned char> stored(source.brickBytes());
    for (const SampledBrick& brick : sampledBricks(source.layout(), limit)) {
        source.read(brick.key, stored.data());
        for (const paging::VoxelBox& part : brick.parts)
            forEachVoxelOf(part, [&](std::int64_t x, std::int64_t y, std::int64_t z) {
                const float w = payloadValueAt(source, brick.key, stored.data(), x, y, z);
                if (std::isfinite(w)) values.push_back(w);
            });
    }
    return values;
}
