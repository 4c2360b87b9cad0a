/*
 * Checks how a volume is cut into levels and bricks, and what the dense and the synthetic source
 * put in those bricks. The layout tests need only extents. The source tests run one table of small
 * sources through the same checks of aprons and value ranges, comparing each source with itself:
 * the payloads of a level are joined into a whole and every stored brick is held against it. A
 * volume too large to visit in full is sampled through a fixed spread of bricks at every level.
 * The remaining synthetic tests compare raw bytes, so that a brick depends on the parameters and
 * its key alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "PagingTestSources.h"
#include "paging/SyntheticSource.h"

using namespace paging;
using namespace paging_test;

namespace {

// levelExtents starts at the finest level, and its size is the level count the test expects, also
// where levels is 0. topGrid counts the bricks along each axis of the coarsest level.
struct LayoutCase {
    Extent extent;
    int edge;
    int levels;  // asked for; 0 for as many as it takes
    std::vector<Extent> levelExtents;
    Extent topGrid;
};

TEST(BrickLayout, HalvesEveryAxisRoundingUpUntilTheCoarsestLevelIsOneBrick) {
    // Halving 100 x 37 x 5 goes on to 7 x 3 x 1, the first extent to fit one brick of 8. Stopped
    // at two levels, the top is 50 x 19 x 3, which takes 7 x 3 x 1 bricks.
    const LayoutCase cases[] = {
        {{64, 64, 64}, 32, 0, {{64, 64, 64}, {32, 32, 32}}, {1, 1, 1}},
        {{100, 37, 5}, 8, 0, {{100, 37, 5}, {50, 19, 3}, {25, 10, 2}, {13, 5, 1}, {7, 3, 1}}, {1, 1, 1}},
        {{1, 1, 1}, 32, 0, {{1, 1, 1}}, {1, 1, 1}},
        {{100, 37, 5}, 8, 2, {{100, 37, 5}, {50, 19, 3}}, {7, 3, 1}},
    };
    for (const LayoutCase& c : cases) {
        const BrickLayout layout(c.extent, c.edge, c.levels);
        // An assertion that stops the test, since the loop below indexes levelExtents by the
        // layout's own level count.
        ASSERT_EQ(layout.levelCount(), int(c.levelExtents.size())) << c.extent[0];
        for (int level = 0; level < layout.levelCount(); ++level)
            EXPECT_EQ(layout.levelExtent(level), c.levelExtents[std::size_t(level)]) << level;
        EXPECT_EQ(layout.brickGrid(layout.coarsestLevel()), c.topGrid);
    }
    // 65536 / 32 is 2048, or 2 to the 11th, so eleven halvings lead to one brick and make twelve
    // levels. Level 0 has 2 to the 33rd bricks, more than 32 bits can count.
    const BrickLayout huge({65536, 65536, 65536}, 32);
    EXPECT_EQ(huge.levelCount(), 12);
    EXPECT_EQ(huge.brickCount(0), 2048ll * 2048 * 2048);
}

TEST(BrickLayout, ParentsAndChildrenNestAcrossOddEdges) {
    const BrickLayout layout({100, 37, 5}, 8);
    for (const BrickKey& key : allBricks(layout)) {
        for (const BrickKey& child : layout.children(key)) EXPECT_EQ(layout.parent(child), key);
        // The coarsest bricks have no parent to compare with; their children have been checked by
        // now.
        if (key.level == layout.coarsestLevel()) continue;
        // The two regions belong to different levels and are compared directly, so region must
        // give both in the same coordinates. Index 0 is the low corner and 1 the high one.
        const auto inner = layout.region(key), outer = layout.region(layout.parent(key));
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(inner[0][a], outer[0][a]);
            EXPECT_LE(inner[1][a], outer[1][a]);
        }
    }
}

// Level 1 of a 3 x 2 x 1 volume: each voxel the mean of the 2 x 2 x 2 below,
// the last voxel repeated past the odd edge and the single slice along z.
TEST(DenseSource, CoarserLevelsAreMeansOfTheVoxelsBelowRoundedHalfUp) {
    struct Case {
        VoxelValues values;
        std::vector<float> levelOne;  // in sampling units
    };
    // Values run along x first, so the rows of the first case are 0 10 20 and 30 40 50. The first
    // coarse voxel is the mean of 0, 10, 30 and 40, which is 20; the second has only 20 and 50,
    // each repeated, which gives 35. In the u16 case the second mean is 4.5 and becomes 5, while
    // the floats keep 4.5.
    const Case cases[] = {
        {std::vector<std::uint8_t>{0, 10, 20, 30, 40, 50}, {20 / 255.0f, 35 / 255.0f}},
        {std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0}, {1 / 255.0f, 0.0f}},  // means 0.5 and 0
        {std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}, {3 / 65535.0f, 5 / 65535.0f}},
        {std::vector<float>{1, 2, 3, 4, 5, 6}, {3.0f, 4.5f}},
    };
    for (const Case& c : cases) {
        const DenseSource source({3, 2, 1}, c.values, 2);
        ASSERT_EQ(source.layout().levelCount(), 2);
        EXPECT_EQ(levelFromPayloads(source, 1), c.levelOne);
    }
}

TEST(DenseSource, RefusesValuesThatDoNotFillTheExtent) {
    // 4 x 4 x 4 takes 64 values, one more than are given.
    EXPECT_THROW(DenseSource({4, 4, 4}, std::vector<std::uint8_t>(63), 2), std::invalid_argument);
}

// make builds a new source at each call, so a test holds one source at a time and shares none with
// other tests. name only labels failures.
struct SourceCase {
    const char* name;
    std::function<std::unique_ptr<BrickSource>()> make;
};

// Each source has an edge that is no multiple of its brick edge at some level, so bricks cut short
// at the far faces are covered for every value type.
std::vector<SourceCase> sourceCases() {
    return {
        {"dense u8", [] { return std::make_unique<DenseSource>(Extent{21, 9, 14}, randomValues(ValueType::U8, 21 * 9 * 14, 1), 4); }},
        {"dense u16", [] { return std::make_unique<DenseSource>(Extent{17, 5, 8}, randomValues(ValueType::U16, 17 * 5 * 8, 2), 4); }},
        {"dense f32", [] { return std::make_unique<DenseSource>(Extent{9, 12, 3}, randomValues(ValueType::F32, 9 * 12 * 3, 3), 4); }},
        {"synthetic u8", [] { return std::make_unique<SyntheticSource>(SyntheticParameters{150, 7}, ValueType::U8, 16); }},
        {"synthetic u16", [] { return std::make_unique<SyntheticSource>(SyntheticParameters{45, 3}, ValueType::U16, 8); }},
        {"synthetic f32", [] { return std::make_unique<SyntheticSource>(SyntheticParameters{40, 9}, ValueType::F32, 8); }},
    };
}

// Every stored voxel, apron included, is the voxel of its level at its
// position clamped into the level, as the bricks' payloads hold it.
TEST(BrickSources, ApronsHoldTheNeighboursVoxelsAndRepeatTheEdges) {
    for (const SourceCase& c : sourceCases()) {
        const auto source = c.make();
        const BrickLayout& layout = source->layout();
        const std::int64_t stored = layout.storedEdge();
        std::vector<std::vector<float>> levels;
        // Joined from payloads alone, so an apron voxel is checked against the brick that owns it
        // and not against another apron.
        for (int level = 0; level < layout.levelCount(); ++level) levels.push_back(levelFromPayloads(*source, level));
        // Counted and reported once per source, as a check per voxel would flood the output.
        int mismatches = 0;
        for (const BrickKey& key : allBricks(layout)) {
            const std::vector<float> brick = sampledValues(*source, key);
            const Extent& e = layout.levelExtent(key.level);
            const VoxelBox payload = layout.payloadBox(key);
            for (std::int64_t k = 0; k < stored; ++k)
                for (std::int64_t j = 0; j < stored; ++j)
                    for (std::int64_t i = 0; i < stored; ++i) {
                        // Stored voxel 0 is the apron, one before the payload. In the dense u8
                        // case the last brick along x starts at 20 of 21 voxels and stores six:
                        // positions 19 to 24, which clamp to 19 and then 20 five times.
                        const std::int64_t x = std::clamp(payload.low[0] - 1 + i, std::int64_t(0), e[0] - 1);
                        const std::int64_t y = std::clamp(payload.low[1] - 1 + j, std::int64_t(0), e[1] - 1);
                        const std::int64_t z = std::clamp(payload.low[2] - 1 + k, std::int64_t(0), e[2] - 1);
                        const float expected = levels[std::size_t(key.level)][std::size_t(x + e[0] * (y + e[1] * z))];
                        if (brick[std::size_t(i + stored * (j + stored * k))] != expected) ++mismatches;
                    }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

::testing::AssertionResult within(const ValueRange& inner, const ValueRange& outer) {
    // Equal bounds count as within. A NaN bound fails, since it compares false.
    if (inner.low >= outer.low && inner.high <= outer.high) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "[" << inner.low << ", " << inner.high << "] is not within [" << outer.low
                                         << ", " << outer.high << "]";
}

// Taken over all stored voxels, the apron included, so a range that covered the payload alone
// could fail the checks that use this.
ValueRange actualRange(const BrickSource& source, const BrickKey& key) {
    const std::vector<float> values = sampledValues(source, key);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {*low, *high};
}

// The values of a brick lie within its range, and its range and those of
// its children within its range below.
void expectConservative(const BrickSource& source, const BrickKey& key, const char* name) {
    const BrickRanges ranges = source.ranges(key);
    EXPECT_TRUE(within(actualRange(source, key), ranges.brick)) << name << " level " << key.level;
    // Checked for every brick of a source, these two steps chain: a value lies in its brick's
    // range, that in the brick's range below, and that in the range below of each ancestor.
    EXPECT_TRUE(within(ranges.brick, ranges.below)) << name << " level " << key.level;
    for (const BrickKey& child : source.layout().children(key))
        EXPECT_TRUE(within(source.ranges(child).below, ranges.below)) << name << " level " << key.level;
}

TEST(BrickSources, RangesHoldEveryValueOfTheBrickAndBeneathIt) {
    for (const SourceCase& c : sourceCases()) {
        const auto source = c.make();
        for (const BrickKey& key : allBricks(source->layout())) expectConservative(*source, key, c.name);
    }
}

// Dense ranges must be exact, where the test above would also accept wider ones.
TEST(DenseSource, RangesAreTheValuesThemselves) {
    const DenseSource source({21, 9, 14}, randomValues(ValueType::U16, 21 * 9 * 14, 4), 4);
    for (const BrickKey& key : allBricks(source.layout())) {
        const ValueRange actual = actualRange(source, key), bounds = source.ranges(key).brick;
        EXPECT_EQ(actual.low, bounds.low);
        EXPECT_EQ(actual.high, bounds.high);
    }
}

// Bricks all over a volume of 2.8e14 voxels, at every level: near the
// corners, the middle, the far faces.
std::vector<BrickKey> spreadKeys(const BrickLayout& layout) {
    std::vector<BrickKey> keys;
    // The fixed seed gives the same bricks on every run. On a level of a single brick all six keys
    // are the same, which does no harm.
    std::mt19937 random(5);
    for (int level = 0; level < layout.levelCount(); ++level) {
        const Extent grid = layout.brickGrid(level);
        keys.push_back({level, 0, 0, 0});
        keys.push_back({level, grid[0] - 1, grid[1] - 1, grid[2] - 1});
        keys.push_back({level, grid[0] / 2, grid[1] / 3, grid[2] / 2});
        for (int i = 0; i < 3; ++i)
            keys.push_back({level, std::int64_t(random() % std::uint64_t(grid[0])),
                            std::int64_t(random() % std::uint64_t(grid[1])),
                            std::int64_t(random() % std::uint64_t(grid[2]))});
    }
    return keys;
}

TEST(SyntheticSource, RangesHoldAtEveryLevelOfAHugeVolume) {
    const SyntheticSource source(*parseSyntheticName("synthetic:65536"));
    for (const BrickKey& key : spreadKeys(source.layout())) expectConservative(source, key, "synthetic:65536");
}

// The background and the noise stay below 0.2, so a brick bounded below
// that holds no feature.
TEST(SyntheticSource, RangesFindEmptySpaceAtFineAndCoarseLevelsWithoutGeneratingIt) {
    // Level 0 has 32 x 32 x 32 bricks and level 2 has 8 x 8 x 8, so more than 3276 and more than
    // 51 of them must be found empty. Only ranges are asked for; no brick is read.
    const SyntheticSource source(SyntheticParameters{512, 1}, ValueType::U8, 16);
    const BrickLayout& layout = source.layout();
    for (int level : {0, 2}) {
        std::int64_t empty = 0, shown = 0;
        for (const BrickKey& key : allBricks(layout)) {
            if (key.level != level) continue;
            (source.ranges(key).below.high < 0.2f ? empty : shown)++;
        }
        EXPECT_GT(empty, layout.brickCount(level) / 10) << "level " << level;
        EXPECT_GT(shown, 0) << "level " << level;
    }
}

// Passing the last result as h continues the hash, so several bricks hash as if their bytes were
// joined. The product wraps at 64 bits, as unsigned arithmetic does.
std::uint64_t fnv1a(const std::vector<unsigned char>& bytes, std::uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::vector<unsigned char> bytesOf(const BrickSource& source, const BrickKey& key) {
    std::vector<unsigned char> bytes(source.brickBytes());
    source.read(key, bytes.data());
    return bytes;
}

// The same bytes from two sources of the same parameters, one read in order
// on this thread, one in the reverse order on eight threads at once.
TEST(SyntheticSource, BricksAreTheSameWhateverThreadMakesThemInWhateverOrder) {
    const SyntheticParameters parameters{65536, 42};
    const SyntheticSource first(parameters), second(parameters);
    const std::vector<BrickKey> keys = spreadKeys(first.layout());
    std::vector<std::vector<unsigned char>> inOrder;
    for (const BrickKey& key : keys) inOrder.push_back(bytesOf(first, key));
    // Sized before the threads start, so each writes to its own elements and the vector never
    // moves.
    std::vector<std::vector<unsigned char>> concurrent(keys.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes every eighth key, counting down from the end, so no two share an
            // index. Stepping below zero wraps i to a huge value, which ends the loop: with 20
            // keys, thread 0 takes 19, 11 and 3 and then stops.
            for (std::size_t i = keys.size() - 1 - std::size_t(t); i < keys.size(); i -= 8)
                concurrent[i] = bytesOf(second, keys[i]);
        });
    // The threads refer to locals of this test and write to concurrent, so all must end before it
    // is compared.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(inOrder, concurrent);
    const SyntheticSource otherSeed(SyntheticParameters{65536, 43});
    EXPECT_NE(bytesOf(otherSeed, keys[0]), inOrder[0]);
}

// The bytes of a few bricks as every run has made them: a change here means
// the pictures of a synthetic volume change.
TEST(SyntheticSource, BricksAreTheSameOnEveryRun) {
    const SyntheticSource source(*parseSyntheticName("synthetic:4096:7"));
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The bricks are chained into one hash, so their order counts as much as their bytes.
    for (const BrickKey& key : {BrickKey{0, 3, 5, 7}, BrickKey{0, 64, 64, 64}, BrickKey{3, 1, 2, 3}, BrickKey{7, 0, 0, 0}})
        h = fnv1a(bytesOf(source, key), h);
    EXPECT_EQ(h, 0x456bae46f59d6550ull);
}

TEST(SyntheticSource, HoldsFeaturesBrighterThanItsBackground) {
    const SyntheticSource source(SyntheticParameters{256, 1}, ValueType::U8, 32);
    float brightest = 0.0f;
    // A brick whose upper bound is 0.6 or less cannot hold a brighter value, so it is passed over
    // without being read.
    for (const BrickKey& key : allBricks(source.layout()))
        if (key.level == 0 && source.ranges(key).brick.high > 0.6f)
            brightest = std::max(brightest, actualRange(source, key).high);
    EXPECT_GT(brightest, 0.6f);
}

TEST(SyntheticSource, NamesGiveTheEdgeAndTheSeed) {
    const auto parameters = parseSyntheticName("synthetic:65536");
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->edge, 65536);
    EXPECT_EQ(parameters->seed, 1u);
    const auto seeded = parseSyntheticName("synthetic:300:12");
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->edge, 300);
    EXPECT_EQ(seeded->seed, 12u);
    // A name of another kind gives an empty result, while one that begins as synthetic but is
    // malformed throws, as the loop below checks.
    EXPECT_FALSE(parseSyntheticName("volume.ome.zarr"));
    for (const char* wrong : {"synthetic:", "synthetic:0", "synthetic:-4", "synthetic:12:", "synthetic:1e3",
                              "synthetic:64:1:2"})
        EXPECT_THROW(parseSyntheticName(wrong), std::invalid_argument) << wrong;
}

}  // namespace
