// Bricks of OME-Zarr stores written by our writer: their voxels against the
// store's own levels (or the nearest voxels of a finer one where the store
// has no level of the brick level's extent), and their ranges against what
// they and the bricks beneath them hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PagingTestSources.h"
#include "ScratchFolder.h"
#include "StoreFiles.h"
#include "paging/StoreSource.h"
#include "store/StoreWriter.h"

namespace fs = std::filesystem;
using namespace paging;

namespace {

constexpr std::int64_t kWidth = 70, kHeight = 40, kDepth = 36;

// Random u16 voxels in a band that leaves the ranges well inside the type's.
void writeStore(const fs::path& path, const std::array<std::uint64_t, 3>& chunks) {
    std::mt19937 random(7);
    std::vector<std::uint16_t> voxels(std::size_t(kWidth * kHeight * kDepth));
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint16_t(10000 + random() % 20000 + (i % std::size_t(kWidth) < 20 ? 20000 : 0));
    store::StoreImage image;
    image.shape = {1, 1, kDepth, kHeight, kWidth};
    image.type = store::DataType::U16;
    store::StoreOptions options;
    options.chunks = chunks;
    store::StoreWriter writer(path.string(), image, options);
    writer.write(0, 0, 0, kDepth, voxels.data());
    writer.finish();
}

StoreSource openSource(const fs::path& path, std::size_t firstLevel = 0) {
    StoreImageChoice choice;
    choice.firstLevel = firstLevel;
    return StoreSource(store::StoreReader(path.string()), choice);
}

// A whole store level, x fastest.
struct StoreLevelVoxels {
    Extent extent;
    std::vector<std::uint16_t> voxels;

    std::uint16_t at(std::int64_t x, std::int64_t y, std::int64_t z) const {
        return voxels[std::size_t(x + extent[0] * (y + extent[1] * z))];
    }
};

StoreLevelVoxels readLevel(const fs::path& path, std::size_t level) {
    const store::StoreReader reader(path.string());
    const store::StoreLevel& l = reader.description().levels[level];
    StoreLevelVoxels read{{std::int64_t(l.shape[4]), std::int64_t(l.shape[3]), std::int64_t(l.shape[2])}, {}};
    read.voxels.resize(std::size_t(read.extent[0] * read.extent[1] * read.extent[2]));
    store::StoreBox box;
    box.size = l.shape;
    reader.read(level, box, read.voxels.data());
    return read;
}

std::vector<std::uint16_t> readBrick(const BrickSource& source, const BrickKey& key) {
    std::vector<std::uint16_t> brick(source.layout().storedVoxels());
    source.read(key, brick.data());
    return brick;
}

// Stored voxel (i, j, k) of a brick: the level voxel it repeats, clamped.
Extent levelVoxelOf(const BrickLayout& layout, const BrickKey& key, std::int64_t i, std::int64_t j, std::int64_t k) {
    const Extent& e = layout.levelExtent(key.level);
    const std::int64_t edge = layout.brickEdge();
    return {std::clamp(key.x * edge - 1 + i, std::int64_t(0), e[0] - 1),
            std::clamp(key.y * edge - 1 + j, std::int64_t(0), e[1] - 1),
            std::clamp(key.z * edge - 1 + k, std::int64_t(0), e[2] - 1)};
}

}  // namespace

// A store of chunks of 16 has a level of every brick level's extent; one
// of chunks as large as its halved level stops a level short, and its
// coarsest brick level takes each voxel from the store level finer than it,
// the voxel its centre falls in.
TEST(StoreSource, BricksHoldTheStoreLevelsOrTheirNearestVoxels) {
    struct Case {
        const char* name;
        std::array<std::uint64_t, 3> chunks;  // z, y, x
        std::vector<int> storeLevelOf;        // per brick level; the store level read
    };
    for (const Case& c : {Case{"halving", {16, 16, 16}, {0, 1, 2}}, Case{"a level short", {18, 20, 35}, {0, 1, 1}}}) {
        SCOPED_TRACE(c.name);
        const ScratchFolder scratch;
        writeStore(scratch.path() / "v.ome.zarr", c.chunks);
        const StoreSource source = openSource(scratch.path() / "v.ome.zarr");
        const BrickLayout& layout = source.layout();
        ASSERT_EQ(layout.levelCount(), int(c.storeLevelOf.size()));
        EXPECT_EQ(source.valueType(), ValueType::U16);
        for (int level = 0; level < layout.levelCount(); ++level) {
            const StoreLevelVoxels stored = readLevel(scratch.path() / "v.ome.zarr", std::size_t(c.storeLevelOf[level]));
            const Extent& e = layout.levelExtent(level);
            const double voxel = double(std::int64_t(1) << level);
            const Extent grid = layout.brickGrid(level);
            for (std::int64_t bz = 0; bz < grid[2]; ++bz)
                for (std::int64_t bx = 0; bx < grid[0]; ++bx) {
                    const BrickKey key{level, bx, grid[1] - 1, bz};
                    const std::vector<std::uint16_t> brick = readBrick(source, key);
                    const std::int64_t n = layout.storedEdge();
                    std::size_t wrong = 0;
                    for (std::int64_t k = 0; k < n; ++k)
                        for (std::int64_t j = 0; j < n; ++j)
                            for (std::int64_t i = 0; i < n; ++i) {
                                const Extent v = levelVoxelOf(layout, key, i, j, k);
                                Extent s;
                                for (int a = 0; a < 3; ++a)
                                    s[a] = std::min(stored.extent[a] - 1,
                                                    std::int64_t((v[a] + 0.5) * voxel * double(stored.extent[a]) /
                                                                 double(layout.extent()[a])));
                                if (stored.extent == e) s = v;
                                wrong += brick[std::size_t((k * n + j) * n + i)] != stored.at(s[0], s[1], s[2]);
                            }
                    EXPECT_EQ(wrong, 0u) << "brick " << bx << ", " << bz << " of level " << level;
                }
        }
    }
}

namespace {

// The older ranges file of a band: chunk (0, 0, 0) said to hold zeros
// alone, with no chunk files named.
std::string olderRangesFile() {
    std::string text = "BVRANGE1" + std::string(3 * 8, '\0');
    const double zero = 0.0;
    for (int i = 0; i < 2; ++i) text.append(reinterpret_cast<const char*>(&zero), 8);
    return text;
}

}  // namespace

// The ranges convert writes bound every brick's values and, below it, those
// of every finer brick under it, and are narrower than the type. Without
// them, with a damaged file of them or files of the older format that named
// no chunk files, the bounds are the type's whole range; a band whose chunk
// file was rewritten, touched or removed since has the type's range too,
// and the other bands keep theirs.
TEST(StoreSource, RangesBoundTheBricksAndEverythingBeneathThem) {
    enum class Narrow { All, Some, None };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        Narrow narrow;
    };
    const Case cases[] = {
        {"written", [](const fs::path&) {}, Narrow::All},
        {"removed", [](const fs::path& path) { fs::remove_all(path / ".brickvis-ranges"); }, Narrow::None},
        {"damaged",
         [](const fs::path& path) { writeFile(path / ".brickvis-ranges/0/0.0.0", "BVRANGE2 and then nothing"); },
         Narrow::None},
        {"older format",
         [](const fs::path& path) {
             for (const auto& entry : fs::recursive_directory_iterator(path / ".brickvis-ranges"))
                 if (entry.is_regular_file()) writeFile(entry.path(), olderRangesFile());
         },
         Narrow::None},
        {"chunk rewritten bright", [](const fs::path& path) { rewriteChunkWithLargestValues(path / "0", "0/0/0"); },
         Narrow::Some},
        {"chunk file touched",
         [](const fs::path& path) {
             const fs::path chunk = path / "0/0/1/3";
             fs::last_write_time(chunk, fs::last_write_time(chunk) + std::chrono::seconds(1));
         },
         Narrow::Some},
        {"chunk file removed", [](const fs::path& path) { fs::remove(path / "0/0/2/1"); }, Narrow::Some},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder scratch;
        const fs::path path = scratch.path() / "v.ome.zarr";
        writeStore(path, {16, 16, 16});
        c.change(path);
        const StoreSource source = openSource(path);
        const BrickLayout& layout = source.layout();
        std::size_t narrower = 0, bricks = 0;
        for (const BrickKey& key : paging_test::allBricks(layout)) {
            const BrickRanges ranges = source.ranges(key);
            const std::vector<std::uint16_t> brick = readBrick(source, key);
            const ValueRange values = rangeOfValues(ValueType::U16, brick.data(), brick.size());
            EXPECT_LE(ranges.brick.low, values.low);
            EXPECT_GE(ranges.brick.high, values.high);
            narrower += ranges.below.high < 1.0f && ranges.brick.high < 1.0f;
            ++bricks;
            for (const BrickKey& child : layout.children(key)) {
                const ValueRange beneath = source.ranges(child).below;
                EXPECT_LE(ranges.below.low, beneath.low);
                EXPECT_GE(ranges.below.high, beneath.high);
            }
        }
        const Narrow found = narrower == bricks ? Narrow::All : narrower > 0 ? Narrow::Some : Narrow::None;
        EXPECT_EQ(int(found), int(c.narrow)) << narrower << " of " << bricks << " bricks narrower than the type";
    }
}

// The store's second level drawn as the finest: its bricks are those of
// that level, and a level the store has not is refused.
TEST(StoreSource, AFirstLevelMakesTheStoreLevelTheFinest) {
    const ScratchFolder scratch;
    writeStore(scratch.path() / "v.ome.zarr", {16, 16, 16});
    const StoreSource source = openSource(scratch.path() / "v.ome.zarr", 1);
    EXPECT_EQ(source.layout().extent(), (Extent{35, 20, 18}));
    const StoreLevelVoxels stored = readLevel(scratch.path() / "v.ome.zarr", 1);
    const std::vector<std::uint16_t> brick = readBrick(source, {0, 0, 0, 0});
    const std::int64_t n = source.layout().storedEdge();
    EXPECT_EQ(brick[std::size_t((1 * n + 1) * n + 1)], stored.at(0, 0, 0));
    EXPECT_EQ(brick[std::size_t((5 * n + 3) * n + 2)], stored.at(1, 2, 4));
    EXPECT_THROW(openSource(scratch.path() / "v.ome.zarr", 4), std::invalid_argument);
}
