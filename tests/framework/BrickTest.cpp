/*
 * Builds bricks from arrays of 512 level-0 cells and checks what is derived from them: the
 * extremes, the box of non-empty cells and the reduced levels stored behind level 0. Index
 * arithmetic is checked against the same x-fastest layout. The last tests follow the reference
 * counts as BrickRef handles are copied, assigned and reset. They share the one empty brick of
 * each cell type, so a handle left alive elsewhere changes the counts they see.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FrameworkTestSupport.h"
#include "volume/Brick.h"

namespace {

// Sets only two components: w, by which the tests below order cells, and x, which tells apart
// cells of equal w.
DataCell cell(float x, float w) { return {x, 0.0f, 0.0f, w}; }

TEST(Brick, ZeroCellsGiveZeroExtremesAnEmptyBoxAndZeroLevels) {
    const BrickRef<DataCell> brick = makeBrick<DataCell>({});
    EXPECT_EQ(brick->minimum, DataCell{});
    EXPECT_EQ(brick->maximum, DataCell{});
    EXPECT_TRUE(brick->box.isEmpty());
    EXPECT_EQ(brick->box, BoundingBox());
    // The loop covers the whole array, the reduced levels included, not just the 512 cells passed
    // in.
    for (const DataCell& c : brick->cells) EXPECT_EQ(c, DataCell{});
}

// One row of the box test: the level-0 indices to fill and the box they should give. The corners
// are ignored when the box is expected to be empty.
struct BoxCase {
    const char* name;
    std::vector<int> nonEmpty;
    bool empty;
    Vector min;
    Vector max;
};

// The box is spanned by the first and the last non-empty cell only.
TEST(Brick, BoxIsSpannedByTheFirstAndLastNonEmptyCell) {
    // An index splits into x + 8y + 64z. Cell 5 is (5,0,0) and cell 448 is (0,0,7), so the box
    // runs from (0,0,0) to (5,0,7). Cells 7 and 8 are (7,0,0) and (0,1,0): the first has the
    // larger x, so minimum and maximum must be taken on each axis separately.
    const BoxCase cases[] = {
        {"none", {}, true, {}, {}},
        {"only cell 0", {0}, false, {0, 0, 0}, {0, 0, 0}},
        {"only the last cell", {511}, false, {7, 7, 7}, {7, 7, 7}},
        {"cells 5 and 448", {5, 448}, false, {0, 0, 0}, {5, 0, 7}},
        {"middle cell 18 not visited", {9, 18, 27}, false, {1, 1, 0}, {3, 3, 0}},
        {"first cell beyond the last in x", {7, 8}, false, {0, 0, 0}, {7, 1, 0}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DataCell> cells = levelZero<DataCell>();
        for (int i : c.nonEmpty) cells[i] = cell(0.0f, 1.0f);
        const BrickRef<DataCell> brick(cells.data());
        EXPECT_EQ(brick->box.isEmpty(), c.empty);
        if (!c.empty) {
            EXPECT_EQ(brick->box, BoundingBox(c.min, c.max));
        }
    }
}

// Emptiness is decided by comparison with zero, not by bits: -0.0 equals zero and counts as empty,
// while NaN equals nothing and makes the cell non-empty.
TEST(Brick, CellIsEmptyOnlyWhenEveryComponentEqualsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        DataCell cell;
        bool empty;
    } cases[] = {
        {{0, 0, 0, -0.0f}, true},
        {{-0.0f, -0.0f, -0.0f, -0.0f}, true},
        {{1, 0, 0, 0}, false},
        {{0, 0, 1e-30f, 0}, false},
        {{0, 0, 0, nan}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell.x << "," << c.cell.y << "," << c.cell.z << "," << c.cell.w);
        const BrickRef<DataCell> brick = makeBrick<DataCell>({{100, c.cell}});
        EXPECT_EQ(brick->box.isEmpty(), c.empty);
    }
}

// Only w decides the order. Cells 3 and 7 tie at 5 and cell 3 stays the maximum; cells 10 and 20
// tie at -2 and cell 10 stays the minimum. The remaining zero cells lie between the two.
TEST(Brick, ExtremesKeepTheEarliestCellOnEqualOrdering) {
    const BrickRef<DataCell> brick = makeBrick<DataCell>({
        {3, cell(1, 5)},
        {7, cell(2, 5)},
        {10, cell(1, -2)},
        {20, cell(9, -2)},
    });
    EXPECT_EQ(brick->maximum, cell(1, 5));
    EXPECT_EQ(brick->minimum, cell(1, -2));
}

TEST(Brick, ExtremesOfAllPositiveCellsIgnoreTheZeroDefault) {
    std::vector<float> cells(512);
    // As 37 is odd, i * 37 modulo 512 takes each value from 0 to 511 once, giving 10 to 521 out of
    // order. The maximum falls at cell 83, away from both ends. Extremes that started from zero
    // would give a minimum of 0.
    for (int i = 0; i < 512; ++i) cells[i] = 10.0f + float((i * 37) % 512);
    const BrickRef<float> brick(cells.data());
    EXPECT_EQ(brick->minimum, 10.0f);
    EXPECT_EQ(brick->maximum, 521.0f);
    EXPECT_EQ(brick->box, BoundingBox({0, 0, 0}, {7, 7, 7}));
}

// Each reduced cell is a copy of the finer cell at its even corner.
TEST(Brick, ReducedLevelsCopyTheEvenCornerCell) {
    std::vector<DataCell> cells(512);
    // Each cell has its own value, so a copy from the wrong corner cannot pass.
    for (int i = 0; i < 512; ++i) cells[i] = cell(float(i), float(i + 1));
    const BrickRef<DataCell> brick(cells.data());
    // The levels follow one another: 512 cells, then 64 from index 512, 8 from 576 and 1 at 584. A
    // level-n position times 2^n gives its source, so level 1 (3,2,1), index 539, copies (6,4,2),
    // index 166.
    const struct {
        const char* name;
        int reduced;
        int levelZero;
    } cases[] = {
        {"level 1 (1,0,0) = (2,0,0)", 512 + 1, 2},
        {"level 1 (3,2,1) = (6,4,2)", 512 + (1 * 4 + 2) * 4 + 3, 2 * 64 + 4 * 8 + 6},
        {"level 2 (1,1,1) = (4,4,4)", 576 + (1 * 2 + 1) * 2 + 1, 4 * 64 + 4 * 8 + 4},
        {"level 3 = (0,0,0)", 584, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brick->cells[c.reduced], cells[c.levelZero]);
    }
}

// Level-0 cells run x fastest, then y, then z; a voxel anywhere in the
// volume names the cell of its own block.
TEST(Brick, CellIndexOfAVoxelRunsXFastestWithinItsBlock) {
    // Only the position within the block counts: (9,10,11) reduces to (1,2,3), which gives 1 + 2 *
    // 8 + 3 * 64 = 209.
    const struct {
        std::uint32_t x, y, z;
        std::uint32_t index;
    } cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 8}, {0, 0, 1, 64}, {7, 7, 7, 511}, {9, 10, 11, 209}, {8, 16, 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z));
        EXPECT_EQ(brickvis::brickCellIndex(c.x, c.y, c.z), c.index);
    }
}

TEST(Brick, ForEachCellOfBlockVisitsEachCellOnceWithItsVoxel) {
    std::vector<std::uint32_t> visited;
    brickvis::forEachCellOfBlock(1, 2, 3, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        visited.push_back(i);
        EXPECT_TRUE(x >= 8 && x < 16 && y >= 16 && y < 24 && z >= 24 && z < 32) << x << "," << y << "," << z;
        EXPECT_EQ(brickvis::brickCellIndex(x, y, z), i) << x << "," << y << "," << z;
    });
    std::vector<std::uint32_t> every(512);
    for (std::uint32_t i = 0; i < 512; ++i) every[i] = i;
    // Comparing with the ascending list also fixes the order of the visits, not only that none is
    // missed or repeated.
    EXPECT_EQ(visited, every);
}

TEST(BrickRef, CountsFollowCopiesAssignmentsResetsAndReleases) {
    // Counts of the empty brick are compared with this starting value, as other handles to it may
    // be alive.
    const int emptyBefore = emptyRefCount<DataCell>();
    BrickRef<DataCell> a = makeBrick<DataCell>({{0, cell(1, 1)}});
    const DataBrick* built = a.get();
    EXPECT_EQ(built->refCount, 1);
    {
        BrickRef<DataCell> b(a);
        EXPECT_EQ(built->refCount, 2);
        BrickRef<DataCell> c;
        EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore + 1);
        c = a;
        EXPECT_EQ(built->refCount, 3);
        EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore);
        // The brick is taken and released in one assignment, so its count must come out unchanged.
        c = b;  // the brick it already holds
        EXPECT_EQ(built->refCount, 3);
        b.reset();
        EXPECT_EQ(built->refCount, 2);
        EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore + 1);
        b.reset();  // already empty: taken once more, released once
        EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore + 1);
        EXPECT_EQ(b.get(), &DataBrick::emptyBrick());
    }
    // Leaving the scope released one reference to each brick: b held the empty one and c the built
    // one.
    EXPECT_EQ(built->refCount, 1);
    EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore);
}

// The empty brick is persistent: its count may drop to 0 without freeing it.
TEST(BrickRef, EmptyBrickOutlivesItsLastReference) {
    const SelectionBrick* empty = &SelectionBrick::emptyBrick();
    // The exact counts below hold only when no other float handle is alive, so the test stops if
    // one is.
    ASSERT_EQ(empty->refCount, 0) << "no other reference to the empty brick is alive here";
    { BrickRef<float> only; }
    EXPECT_EQ(empty->refCount, 0);
    EXPECT_EQ(&SelectionBrick::emptyBrick(), empty);
    const BrickRef<float> again;
    EXPECT_EQ(again.get(), empty);
    EXPECT_EQ(again->minimum, 0.0f);
    EXPECT_TRUE(again->box.isEmpty());
    EXPECT_TRUE(again->persistent);
}

}  // namespace
