#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FrameworkTestSupport.h"
#include "volume/Volume.h"

namespace {

// Sets only the component by which cells are ordered, so the expected minimum and maximum follow
// from w alone.
DataCell valued(float w) { return {0, 0, 0, w}; }

// The tree spans a cube of g blocks per edge, where g is the largest block count rounded up to a
// power of two. A width of 24 has 3 blocks, so g is 4, the edge is 32 and there are 1 + 8 + 64 =
// 73 nodes. An empty axis still leaves a single node.
TEST(VolumeOctree, ShapeFollowsTheLargestPowerOfTwoBlockCount) {
    const struct {
        std::uint32_t w, h, d;
        std::size_t nodes;
        float rootEdge;
    } cases[] = {
        {8, 8, 8, 1, 8},    {0, 5, 5, 1, 8},     {16, 8, 8, 9, 16},   {10, 8, 1, 9, 16},
        {24, 8, 8, 73, 32}, {8, 32, 8, 73, 32},  {64, 8, 8, 585, 64}, {8, 8, 40, 585, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "," << c.h << "," << c.d);
        DataVolume volume;
        resizeQuietly(volume, c.w, c.h, c.d);
        const auto& octree = volume.octree();
        EXPECT_EQ(octree.nodeCount(), c.nodes);
        EXPECT_EQ(octree.root().size, Vector(c.rootEdge, c.rootEdge, c.rootEdge));
        const float half = c.rootEdge / 2;
        // The cube starts at the voxel origin and extends past the volume on the shorter axes, so
        // its centre need not be the centre of the volume.
        EXPECT_EQ(octree.root().center, Vector(half, half, half));
    }
}

// Child i lies on the + side in x for bit 0, y for bit 1, z for bit 2, and
// child i of a node at k is at k + 1 + i * (subtree size).
TEST(VolumeOctree, NodesAreLaidOutDepthFirst) {
    DataVolume volume;
    resizeQuietly(volume, 24, 8, 8);  // g = 4: root subtrees of 9 nodes
    const auto* nodes = volume.octree().nodes();
    const struct {
        std::size_t index;
        Vector center;
        float edge;
    } cases[] = {
        {0, {16, 16, 16}, 32},  {1, {8, 8, 8}, 16},    {2, {4, 4, 4}, 8},    {3, {12, 4, 4}, 8},
        {9, {12, 12, 12}, 8},   {10, {24, 8, 8}, 16},  {11, {20, 4, 4}, 8},  {19, {8, 24, 8}, 16},
        {37, {8, 8, 24}, 16},   {64, {24, 24, 24}, 16}, {72, {28, 28, 28}, 8},
    };
    // Children of the root sit at 1 + 9i, which gives 1, 10, 19, 37 and 64 for i = 0, 1, 2, 4 and
    // 7. Index 72 is 64 + 1 + 7, the last leaf.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(nodes[c.index].center, c.center);
        EXPECT_EQ(nodes[c.index].size, Vector(c.edge, c.edge, c.edge));
    }
}

TEST(VolumeOctree, FreshVolumeHoldsTheEmptyBricksValues) {
    DataVolume volume;
    resizeQuietly(volume, 24, 16, 8);
    const auto& root = volume.octree().root();
    EXPECT_EQ(root.minimum, DataCell{});
    EXPECT_EQ(root.maximum, DataCell{});
    // Empty bricks contribute zero cells to the minimum and maximum but nothing to the box.
    EXPECT_TRUE(root.box.isEmpty());
    EXPECT_TRUE(volume.occupiedBox().isEmpty());
}

TEST(VolumeOctree, LeafBoxIsRelativeToItsCenter) {
    DataVolume volume;
    resizeQuietly(volume, 16, 8, 8);
    volume.setBrick(8, 0, 0, makeBrick<DataCell>({{0, valued(1)}}));
    const auto& leaf = volume.octree().nodes()[2];  // child 1 of the root: block (1, 0, 0)
    EXPECT_EQ(leaf.center, Vector(12, 4, 4));
    // Cell 0 is voxel (8,0,0), which is (-4,-4,-4) as seen from the leaf centre (12,4,4).
    // occupiedBox gives volume coordinates again.
    EXPECT_EQ(leaf.box, BoundingBox::point({-4, -4, -4}));
    EXPECT_EQ(leaf.maximum, valued(1));
    EXPECT_EQ(volume.occupiedBox(), BoundingBox::point({8, 0, 0}));
    // The other cells of the brick are zero, so the minimum stays zero.
    EXPECT_EQ(volume.octree().root().minimum, DataCell{});
}

// In a volume 10 wide the second block's leaf (center x = 12) lies outside at
// build time, yet setBrick on its voxels reaches it.
TEST(VolumeOctree, PartialBlockLeafIsUpdatedBySetBrick) {
    DataVolume volume;
    resizeQuietly(volume, 10, 8, 8);
    // Voxel 9 falls in block 1, which starts at voxel 8, and cell 1 is one step along x. The
    // occupied voxel is therefore x = 8 + 1 = 9.
    volume.setBrick(9, 0, 0, makeBrick<DataCell>({{1, valued(2)}}));
    EXPECT_EQ(volume.octree().nodes()[2].maximum, valued(2));
    EXPECT_EQ(volume.octree().root().maximum, valued(2));
    EXPECT_EQ(volume.occupiedBox(), BoundingBox::point({9, 0, 0}));

    // Clearing rebuilds the tree as a new one: that leaf is outside again.
    volume.clear();
    EXPECT_EQ(volume.octree().nodes()[2].maximum, DataCell{});
    EXPECT_TRUE(volume.octree().nodes()[2].box.isEmpty());
    EXPECT_EQ(volume.octree().root().maximum, DataCell{});
    EXPECT_TRUE(volume.occupiedBox().isEmpty());
}

// A cube of 4 x 4 x 4 blocks, which fills the tree: a root, 8 inner nodes and 64 leaves. The tests
// replace a brick that determines a value at the root. An update that merely widened the ancestors
// would keep the old value and fail.
class OctreeUpdate : public testing::Test {
protected:
    void SetUp() override { resizeQuietly(volume, 32, 32, 32); }  // g = 4, three levels
    DataVolume volume;
};

TEST_F(OctreeUpdate, ReplacingTheLargestCellRecomputesItsAncestors) {
    volume.setBrick(24, 24, 24, makeBrick<DataCell>({{5, valued(9)}}));
    // The non-zero first component shows that ancestors carry the whole winning cell and not just
    // its ordering value.
    volume.setBrick(0, 0, 0, makeBrick<DataCell>({{6, {1, 0, 0, 5}}}));
    ASSERT_EQ(volume.octree().root().maximum, valued(9));

    volume.setBrick(24, 24, 24, makeBrick<DataCell>({{5, valued(2)}}));
    // With 9 gone, the largest cell is the 5 under another child of the root, so the root has to
    // look at its other children again.
    EXPECT_EQ(volume.octree().root().maximum, DataCell({1, 0, 0, 5}));
    EXPECT_EQ(volume.octree().nodes()[64].maximum, valued(2));  // the parent of that leaf
}

TEST_F(OctreeUpdate, ReplacingTheSmallestCellRecomputesItsAncestors) {
    volume.setBrick(8, 0, 0, makeBrick<DataCell>({{0, valued(-7)}}));
    volume.setBrick(16, 16, 16, makeBrick<DataCell>({{0, {2, 0, 0, -3}}}));
    ASSERT_EQ(volume.octree().root().minimum, valued(-7));

    // A default BrickRef stands for the empty brick, so storing it removes what the block held.
    volume.setBrick(8, 0, 0, BrickRef<DataCell>());
    EXPECT_EQ(volume.octree().root().minimum, DataCell({2, 0, 0, -3}));
}

TEST_F(OctreeUpdate, RemovingABrickShrinksTheOccupiedBox) {
    volume.setBrick(0, 0, 0, makeBrick<DataCell>({{0, valued(1)}}));
    volume.setBrick(24, 16, 8, makeBrick<DataCell>({{511, valued(1)}}));
    // Cell 511 is local (7,7,7), so the far corner is (24+7, 16+7, 8+7) = (31,23,15).
    ASSERT_EQ(volume.occupiedBox(), BoundingBox({0, 0, 0}, {31, 23, 15}));

    volume.setBrick(24, 16, 8, BrickRef<DataCell>());
    EXPECT_EQ(volume.occupiedBox(), BoundingBox::point({0, 0, 0}));
    volume.setBrick(0, 0, 0, BrickRef<DataCell>());
    EXPECT_TRUE(volume.occupiedBox().isEmpty());
    EXPECT_EQ(volume.octree().root().maximum, DataCell{});
}

TEST_F(OctreeUpdate, StoringTheSameBrickAgainChangesNoNode) {
    const BrickRef<DataCell> brick = makeBrick<DataCell>({{3, valued(4)}, {400, valued(-1)}});
    volume.setBrick(16, 0, 8, brick);
    // Copies the nodes by value, since the second setBrick works on the same array.
    const std::vector<OctreeNode<DataCell>> before(volume.octree().nodes(),
                                                    volume.octree().nodes() + volume.octree().nodeCount());
    // Voxel (23,7,15) is the last one of the block that starts at (16,0,8), so the same brick goes
    // to the same place.
    volume.setBrick(23, 7, 15, brick);
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(volume.octree().nodes()[i].minimum, before[i].minimum);
        EXPECT_EQ(volume.octree().nodes()[i].maximum, before[i].maximum);
        EXPECT_EQ(volume.octree().nodes()[i].box, before[i].box);
    }
}

// Random bricks stored one after another: the path updates must leave the
// same tree that a full build over the final grid gives. Cells are made from
// their ordering value alone, so equal ordering means equal cells and the
// tie rules of the two ways cannot differ.
template <typename Cell>
Cell fromValue(float w);
template <>
DataCell fromValue<DataCell>(float w) {
    // Each component is a multiple of w, so two cells with equal w are equal as a whole.
    return {2 * w, 3 * w, -w, w};
}
template <>
float fromValue<float>(float w) {
    return w;
}

// Runs the same test body for four-component cells and for plain floats.
template <typename Cell>
class OctreeConsistency : public testing::Test {};
using CellTypes = testing::Types<DataCell, float>;
TYPED_TEST_SUITE(OctreeConsistency, CellTypes);

TYPED_TEST(OctreeConsistency, PathUpdatesMatchAFullBuild) {
    using Cell = TypeParam;
    Volume<Cell> volume;
    resizeQuietly(volume, 32, 24, 16);  // g = 4; leaves beyond y 24 and z 16 stay outside
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(7);
    // The narrow value range produces many ties, and a count of 0 stores an all-zero brick, which
    // takes earlier content away.
    std::uniform_int_distribution<int> value(-3, 3), cellIndex(0, 511), count(0, 4);
    // The volume has 4 x 3 x 2 = 24 blocks, so 300 steps overwrite a block about twelve times on
    // average and exercise shrinking as much as growth.
    std::uniform_int_distribution<std::uint32_t> x(0, 31), y(0, 23), z(0, 15);
    for (int step = 0; step < 300; ++step) {
        std::vector<Cell> cells = levelZero<Cell>();
        for (int n = count(random); n > 0; --n) cells[cellIndex(random)] = fromValue<Cell>(float(value(random)));
        volume.setBrick(x(random), y(random), z(random), BrickRef<Cell>(cells.data()));

        // A second tree over the same volume, built from the current grid without any update
        // history.
        VolumeOctree<Cell> fresh(volume);
        fresh.build();
        const auto* updated = volume.octree().nodes();
        for (std::size_t i = 0; i < fresh.nodeCount(); ++i) {
            // ASSERT stops at the first difference, because later steps would only repeat it.
            ASSERT_EQ(updated[i].minimum, fresh.nodes()[i].minimum) << "step " << step << " node " << i;
            ASSERT_EQ(updated[i].maximum, fresh.nodes()[i].maximum) << "step " << step << " node " << i;
            ASSERT_EQ(updated[i].box, fresh.nodes()[i].box) << "step " << step << " node " << i;
        }
    }
}

}  // namespace
