#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PagingTestSources.h"
#include "paging/LevelSelection.h"

using namespace paging;
using namespace paging_test;

namespace {

// A volume of 256^3 voxels in bricks of 16: levels 0 to 4.
constexpr std::int64_t kEdge = 256;
const BrickLayout kLayout({kEdge, kEdge, kEdge}, 16);

Matrix orthographic(double width, double height) {
    Matrix m;
    m[0] = float(2.0 / width);
    m[5] = float(2.0 / height);
    m[10] = -0.0001f;
    return m;
}

// Looking down -z from the origin, 90 degrees across, near plane at 1.
Matrix perspective() {
    const double n = 1.0, f = 100000.0;
    Matrix p;
    p[10] = float((f + n) / (n - f));
    p[11] = -1.0f;
    p[14] = float(2.0 * f * n / (n - f));
    p[15] = 0.0f;
    return p;
}

// The volume centred on the view's axis, its front face (z = 0 of its
// voxels) at distance d in front of the eye and its back face farther.
Matrix placedAt(double d) {
    Matrix m = Matrix::scaling(Vector(1, 1, -1));
    m.translate(Vector(-kEdge / 2.0, -kEdge / 2.0, float(d)));
    return m;
}

Matrix centred() { return Matrix::translation(Vector(-kEdge / 2.0, -kEdge / 2.0, -kEdge / 2.0)); }

double regionVoxels(const BrickLayout& layout, const BrickKey& key) {
    const auto r = layout.region(key);
    return (r[1][0] - r[0][0]) * (r[1][1] - r[0][1]) * (r[1][2] - r[0][2]);
}

bool beneath(const BrickLayout& layout, BrickKey key, const BrickKey& ancestor) {
    if (key.level >= ancestor.level) return false;
    return layout.ancestorAt(key, ancestor.level) == ancestor;
}

// No brick lies beneath another, and together they hold voxels voxels.
::testing::AssertionResult isCut(const BrickLayout& layout, const std::vector<SelectedBrick>& bricks, double voxels) {
    double sum = 0.0;
    for (const SelectedBrick& a : bricks) {
        sum += regionVoxels(layout, a.key);
        for (const SelectedBrick& b : bricks)
            if (beneath(layout, a.key, b.key))
                return ::testing::AssertionFailure() << "a brick of level " << a.key.level << " lies beneath one of "
                                                     << b.key.level;
    }
    if (sum != voxels) return ::testing::AssertionFailure() << "the bricks hold " << sum << " voxels, not " << voxels;
    return ::testing::AssertionSuccess();
}

const SelectedBrick* brickHolding(const BrickLayout& layout, const std::vector<SelectedBrick>& bricks, double x,
                                  double y, double z) {
    for (const SelectedBrick& b : bricks) {
        const auto r = layout.region(b.key);
        if (x >= r[0][0] && x < r[1][0] && y >= r[0][1] && y < r[1][1] && z >= r[0][2] && z < r[1][2]) return &b;
    }
    return nullptr;
}

const LabelledSource kSource{kLayout};

// Seen orthographically through 256 x 256 pixels, a window of `window`
// voxels across (centred): every brick at the coarsest level whose voxels cover at
// most a pixel (two while dragging).
TEST(LevelSelection, ChoosesTheCoarsestLevelWhoseVoxelsCoverAtMostAPixel) {
    struct Case {
        double window;
        int coarserLevels;
        int level;
    };
    const Case cases[] = {
        {120, 0, 0},   {256, 0, 0},   {300, 0, 0},  {520, 0, 1},  {1100, 0, 2}, {2100, 0, 3},
        {5000, 0, 4},  {20000, 0, 4}, {120, 1, 0},  {300, 1, 1},  {520, 1, 2},  {1100, 1, 3},
        {20000, 1, 4},
    };
    for (const Case& c : cases) {
        SelectionOptions options;
        options.coarserLevels = c.coarserLevels;
        const auto bricks = selectBricks(kSource, {orthographic(c.window, c.window), 256, 256}, centred(), options);
        ASSERT_FALSE(bricks.empty());
        for (const SelectedBrick& b : bricks) EXPECT_EQ(b.key.level, c.level) << c.window << " " << c.coarserLevels;
        // A window of 120 voxels sees the bricks of voxels 64 .. 192.
        const double seen = c.window < kEdge ? 128 : kEdge;
        EXPECT_TRUE(isCut(kLayout, bricks, seen * seen * kEdge)) << c.window;
    }
}

// Perspective with 512 pixels over 90 degrees: at distance d a level-0
// voxel covers 256 / d pixels, so the brick that comes nearest, at the
// front of the volume on the axis, has the level floor(log2(d / 256)).
TEST(LevelSelection, ChoosesTheLevelOfTheNearestBrickByItsDistance) {
    struct Case {
        double distance;
        int coarserLevels;
        int level;
    };
    const Case cases[] = {{100, 0, 0},  {300, 0, 0},  {600, 0, 1},  {1500, 0, 2}, {3000, 0, 3},
                          {10000, 0, 4}, {300, 1, 1}, {1500, 1, 3}, {10000, 1, 4}};
    for (const Case& c : cases) {
        SelectionOptions options;
        options.coarserLevels = c.coarserLevels;
        const auto bricks = selectBricks(kSource, {perspective(), 512, 512}, placedAt(c.distance), options);
        const SelectedBrick* front = brickHolding(kLayout, bricks, 127.5, 127.5, 0.5);
        ASSERT_TRUE(front) << c.distance;
        EXPECT_EQ(front->key.level, c.level) << c.distance << " " << c.coarserLevels;
        EXPECT_NEAR(front->depth, c.distance, 1e-3 * c.distance);
        const SelectedBrick* back = brickHolding(kLayout, bricks, 127.5, 127.5, 255.5);
        ASSERT_TRUE(back);
        EXPECT_GE(back->key.level, front->key.level);
    }
}

TEST(LevelSelection, OrdersBricksNearestFirst) {
    const auto bricks = selectBricks(kSource, {perspective(), 512, 512}, placedAt(400));
    ASSERT_GT(bricks.size(), 10u);
    EXPECT_TRUE(std::is_sorted(bricks.begin(), bricks.end(),
                               [](const SelectedBrick& a, const SelectedBrick& b) { return a.depth < b.depth; }));
}

// A window of 64 x 64 voxels off the volume's centre, and a volume half
// behind the eye: bricks outside the frustum are left out, every voxel
// inside is in one brick.
TEST(LevelSelection, LeavesOutBricksOutsideTheFrustum) {
    const Matrix shifted = Matrix::translation(Vector(-100, -40, -kEdge / 2.0));  // voxels 68..132 x 8..72 in view
    const auto bricks = selectBricks(kSource, {orthographic(64, 64), 64, 64}, shifted);
    for (const SelectedBrick& b : bricks) {
        const auto r = kLayout.region(b.key);
        EXPECT_TRUE(r[1][0] > 68 && r[0][0] < 132 && r[1][1] > 8 && r[0][1] < 72) << r[0][0] << " " << r[0][1];
    }
    for (double x = 68.5; x < 132; x += 4)
        for (double y = 8.5; y < 72; y += 4) EXPECT_TRUE(brickHolding(kLayout, bricks, x, y, 100.5)) << x << " " << y;
    const auto halfBehind = selectBricks(kSource, {perspective(), 512, 512}, placedAt(-128));
    ASSERT_FALSE(halfBehind.empty());
    for (const SelectedBrick& b : halfBehind) EXPECT_GT(kLayout.region(b.key)[1][2], 127.0);
}

// Values only in the box [40, 80)^3; a coarse brick's own values are
// averaged away (hidden) while those beneath it show.
BrickRanges rangesWithContentIn40To80(const BrickKey& key) {
    const auto r = kLayout.region(key);
    bool touches = true;
    for (int a = 0; a < 3; ++a) touches = touches && r[0][a] < 80 && r[1][a] > 40;
    const ValueRange hidden{0.0f, 0.1f}, shown{0.0f, 0.9f};
    return {touches && key.level < 2 ? shown : hidden, touches ? shown : hidden};
}

TEST(LevelSelection, SkipsBricksWhoseValuesCannotShowButLooksBeneathThoseThatCould) {
    const LabelledSource source(kLayout, rangesWithContentIn40To80);
    SelectionOptions options;
    options.hidden = [](const ValueRange& r) { return r.high < 0.2f; };
    const auto near = selectBricks(source, {orthographic(256, 256), 256, 256}, centred(), options);
    ASSERT_FALSE(near.empty());
    for (const SelectedBrick& b : near) {
        EXPECT_EQ(b.key.level, 0);
        EXPECT_FALSE(options.hidden(source.ranges(b.key).brick));
    }
    for (double p = 40.5; p < 80; p += 3) EXPECT_TRUE(brickHolding(kLayout, near, p, p, p)) << p;
    // From far away the bricks of level 2 would be drawn; their own values cannot show.
    const auto far = selectBricks(source, {orthographic(1100, 1100), 256, 256}, centred(), options);
    EXPECT_TRUE(far.empty());
}

// Bricks the clipping cuts away are left out as hidden ones are, and not
// looked beneath: the cut covers what the clipping keeps, whichever side.
TEST(LevelSelection, LeavesOutBricksTheClippingCutsAway) {
    struct Case {
        double keptFrom, keptTo;  // the x the clipping keeps
        double voxels;            // what the cut holds
    };
    const Case cases[] = {{0, 128, 128.0 * kEdge * kEdge}, {100, 256, 160.0 * kEdge * kEdge}, {300, 400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keptFrom) + " to " + std::to_string(c.keptTo));
        SelectionOptions options;
        std::size_t asked = 0;
        options.clippedAway = [&](const std::array<std::array<double, 3>, 2>& r) {
            ++asked;
            return r[1][0] <= c.keptFrom || r[0][0] >= c.keptTo;
        };
        const auto bricks = selectBricks(kSource, {orthographic(256, 256), 256, 256}, centred(), options);
        const std::size_t looked = asked;
        EXPECT_TRUE(isCut(kLayout, bricks, c.voxels));
        for (const SelectedBrick& b : bricks) EXPECT_FALSE(options.clippedAway(kLayout.region(b.key)));
        // Fewer looks than the 4681 bricks of every level.
        EXPECT_LT(looked, std::size_t(4681)) << "bricks beneath clipped ones were looked at";
    }
}

// With room for fewer bricks than the view asks for, those whose voxels
// cover the fewest pixels stay coarser; the cut still covers the volume.
TEST(LevelSelection, StaysWithinTheRoomGivenCoarseningWhatMattersLeast) {
    const auto full = selectBricks(kSource, {perspective(), 512, 512}, placedAt(150));
    SelectionOptions options;
    options.maxBricks = full.size() / 4;
    const auto limited = selectBricks(kSource, {perspective(), 512, 512}, placedAt(150), options);
    EXPECT_LE(limited.size(), options.maxBricks);
    EXPECT_GT(limited.size(), options.maxBricks / 2);
    const SelectedBrick* front = brickHolding(kLayout, limited, 127.5, 127.5, 0.5);
    const SelectedBrick* back = brickHolding(kLayout, limited, 127.5, 127.5, 255.5);
    ASSERT_TRUE(front && back);
    EXPECT_EQ(front->key.level, brickHolding(kLayout, full, 127.5, 127.5, 0.5)->key.level);
    EXPECT_GT(back->key.level, brickHolding(kLayout, full, 127.5, 127.5, 255.5)->key.level);
    SelectionOptions none;
    none.maxBricks = 0;
    EXPECT_EQ(selectBricks(kSource, {perspective(), 512, 512}, placedAt(150), none).size(), 1u);
}

}  // namespace
