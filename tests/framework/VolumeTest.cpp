/*
 * Exercises a voxel volume stored as a grid of shared 8 x 8 x 8 bricks: resizing, clearing,
 * storing and looking up bricks, failed resizes, and moves and copies. The checks combine the
 * reference counts of the bricks, the change flags meant for the host, and the octree that
 * summarises the stored cells. Since storing a brick or resizing raises flags, tests that watch
 * for a flag change consume them first and then run the operation. Positions without a brick of
 * their own share one empty brick, whose count is compared as a difference.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "FrameworkTestSupport.h"
#include "volume/Volume.h"

namespace {

std::string resizeMessages(const std::string& dimensions, const std::string& blocks) {
    return "Resizing volume ...\nVolume dimensions: (" + dimensions + ")\nVolume blocks: (" + blocks + ")\n" +
           "Success resizing volume.\n";
}

// Forgets the change flags, as the host does after it has consumed them.
void consumeFlags(DataVolume& volume) {
    volume.modified = false;
    volume.resized = false;
    volume.brickModified.assign(volume.brickModified.size(), false);
}

// The cell at index 0 is the brick's lowest corner, so a brick stored in block (1, 0, 0) gives the
// occupied box the single point (8, 0, 0).
BrickRef<DataCell> brickWithValue(float w, int index = 0) { return makeBrick<DataCell>({{index, {0, 0, 0, w}}}); }

TEST(Volume, ResizePrintsItsDimensionsAndBlocks) {
    // Block counts round up: 10 voxels need 2 blocks and 17 need 3, while a width of 0 gives 0
    // blocks and so no bricks and no flags.
    const struct {
        std::uint32_t w, h, d;
        std::uint32_t bx, by, bz;
        const char* dimensions;
        const char* blocks;
    } cases[] = {
        {10, 8, 1, 2, 1, 1, "10,8,1", "2,1,1"},
        {0, 5, 5, 0, 1, 1, "0,5,5", "0,1,1"},
        {16, 17, 64, 2, 3, 8, "16,17,64", "2,3,8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dimensions);
        DataVolume volume;
        EXPECT_EQ(resizeQuietly(volume, c.w, c.h, c.d), resizeMessages(c.dimensions, c.blocks));
        EXPECT_EQ(volume.width(), c.w);
        EXPECT_EQ(volume.height(), c.h);
        EXPECT_EQ(volume.depth(), c.d);
        EXPECT_EQ(volume.blocksX(), c.bx);
        EXPECT_EQ(volume.blocksY(), c.by);
        EXPECT_EQ(volume.blocksZ(), c.bz);
        EXPECT_EQ(volume.brickCount(), std::size_t(c.bx) * c.by * c.bz);
        EXPECT_EQ(volume.brickModified, std::vector<bool>(volume.brickCount(), true));
        EXPECT_TRUE(volume.modified);
        EXPECT_TRUE(volume.resized);
    }
}

// A 16 x 8 x 8 volume (blocks 2 x 1 x 1) holding a brick of value 3 in block
// (1, 0, 0), its change flags consumed and the host's word set.
class VolumeWithOneBrick : public testing::Test {
protected:
    VolumeWithOneBrick() {
        resizeQuietly(volume, 16, 8, 8);
        // The brick goes in before the flags are consumed, because setBrick raises them again. The
        // 7 is a marker: a real resize sets the word to 0, so a surviving 7 shows that none
        // happened.
        volume.setBrick(8, 0, 0, brick);
        consumeFlags(volume);
        volume.hostInt = 7;
    }

    DataVolume volume;
    const BrickRef<DataCell> brick = brickWithValue(3);
};

TEST_F(VolumeWithOneBrick, ResizeToTheSameSizeChangesNothing) {
    const auto* octree = &volume.octree();

    EXPECT_EQ(resizeQuietly(volume, 16, 8, 8), "");
    EXPECT_EQ(volume.brickAt(8, 0, 0).get(), brick.get());
    EXPECT_EQ(brick->refCount, 2);
    EXPECT_EQ(&volume.octree(), octree);
    EXPECT_EQ(volume.octree().root().maximum.w, 3.0f);
    EXPECT_EQ(volume.brickModified, std::vector<bool>(2, false));
    EXPECT_FALSE(volume.modified);
    EXPECT_FALSE(volume.resized);
    EXPECT_EQ(volume.hostInt, 7);
}

TEST_F(VolumeWithOneBrick, ResizeEmptiesEveryPositionAndCountsTheEmptyBrick) {
    volume.scale = {1, 2, 3};
    // The empty brick is shared beyond this volume, so its absolute count means nothing here and
    // the change is measured.
    const int emptyBefore = emptyRefCount<DataCell>();

    resizeQuietly(volume, 24, 16, 8);
    // One old entry held the empty brick, six new ones do.
    EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore - 1 + 6);
    EXPECT_EQ(brick->refCount, 1);
    volume.forEachBlock([](std::uint32_t, std::uint32_t, std::uint32_t, const DataBrick& brick) {
        EXPECT_EQ(&brick, &DataBrick::emptyBrick());
    });
    EXPECT_EQ(volume.brickModified, std::vector<bool>(6, true));
    EXPECT_TRUE(volume.modified);
    EXPECT_TRUE(volume.resized);
    EXPECT_EQ(volume.hostInt, 0);
    EXPECT_EQ(volume.scale, Vector(1, 2, 3));
}

TEST(Volume, ClearEmptiesEveryPositionAndKeepsTheDimensions) {
    DataVolume volume;
    resizeQuietly(volume, 16, 16, 8);
    const BrickRef<DataCell> brick = brickWithValue(3);
    volume.setBrick(0, 0, 0, brick);
    volume.setBrick(8, 8, 0, brick);
    consumeFlags(volume);
    volume.hostInt = 7;
    // Taken after both stores: two of the four positions hold the empty brick, and clearing hands
    // it back the other two, hence + 2.
    const int emptyBefore = emptyRefCount<DataCell>();

    ConsoleCapture console;
    volume.clear();
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore + 2);
    EXPECT_EQ(brick->refCount, 1);
    EXPECT_EQ(volume.width(), 16u);
    EXPECT_EQ(volume.brickCount(), 4u);
    EXPECT_EQ(volume.brickModified, std::vector<bool>(4, true));
    EXPECT_TRUE(volume.modified);
    // Clearing keeps the grid's shape, so resized stays false and the host's word survives, unlike
    // after a resize.
    EXPECT_FALSE(volume.resized);
    EXPECT_EQ(volume.hostInt, 7);
    EXPECT_TRUE(volume.occupiedBox().isEmpty());
    EXPECT_EQ(volume.octree().root().maximum, DataCell{});
}

// Volume 10 x 16 x 16: blocks (2, 2, 2), the x = 1 blocks partial.
TEST(Volume, SetBrickStoresAtTheBlockHoldingTheVoxel) {
    const struct {
        std::uint32_t x, y, z;
        std::size_t index;
    } cases[] = {
        {0, 0, 0, 0}, {3, 5, 7, 0}, {9, 0, 0, 1}, {8, 8, 0, 3}, {0, 0, 15, 4}, {9, 15, 15, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        DataVolume volume;
        resizeQuietly(volume, 10, 16, 16);
        consumeFlags(volume);
        const BrickRef<DataCell> brick = brickWithValue(3);
        volume.setBrick(c.x, c.y, c.z, brick);
        // Undoes index = bx + 2 * by + 4 * bz for the 2 x 2 x 2 grid: index 3 gives block (1, 1,
        // 0), looked up at voxel (8, 8, 0).
        const std::uint32_t bx = c.index % 2, by = c.index / 2 % 2, bz = c.index / 4;
        EXPECT_EQ(volume.brickAt(bx * 8, by * 8, bz * 8).get(), brick.get());
        EXPECT_EQ(brick->refCount, 2);
        std::vector<bool> expectedFlags(8, false);
        expectedFlags[c.index] = true;
        EXPECT_EQ(volume.brickModified, expectedFlags);
        EXPECT_TRUE(volume.modified);
        EXPECT_EQ(volume.octree().root().maximum.w, 3.0f);
    }
}

TEST(Volume, SetBrickOutsideTheVolumeIsIgnored) {
    // Bounds are the voxel dimensions, not the block grid: x = 10 falls into the existing partial
    // block 1 (voxels 8 to 15) and is still refused. With width 0 even voxel (0, 0, 0) is outside.
    const struct {
        std::uint32_t w, h, d;
        std::uint32_t x, y, z;
    } cases[] = {
        {10, 16, 16, 10, 0, 0},
        {10, 16, 16, 0, 16, 0},
        {10, 16, 16, 0, 0, 16},
        {10, 16, 16, 4294967295u, 0, 0},
        {0, 5, 5, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z << " in " << c.w << "," << c.h << "," << c.d);
        DataVolume volume;
        resizeQuietly(volume, c.w, c.h, c.d);
        consumeFlags(volume);
        const BrickRef<DataCell> brick = brickWithValue(3);
        volume.setBrick(c.x, c.y, c.z, brick);
        EXPECT_EQ(brick->refCount, 1);
        EXPECT_FALSE(volume.modified);
        EXPECT_EQ(volume.brickModified, std::vector<bool>(volume.brickCount(), false));
        EXPECT_EQ(volume.octree().root().maximum, DataCell{});
    }
}

TEST_F(VolumeWithOneBrick, SetBrickWithTheBrickAlreadyStoredStillMarksIt) {
    // (15, 7, 7) is the far corner of the block that starts at (8, 0, 0). The count stays 2
    // because the entry gives up one reference for the one it takes.
    volume.setBrick(15, 7, 7, brick);
    EXPECT_EQ(brick->refCount, 2);
    EXPECT_EQ(volume.brickModified, std::vector<bool>({false, true}));
    EXPECT_TRUE(volume.modified);
    EXPECT_EQ(volume.octree().root().maximum.w, 3.0f);
}

TEST(Volume, BrickAtWrapsAroundTheDimensions) {
    DataVolume volume;
    resizeQuietly(volume, 10, 8, 16);
    const BrickRef<DataCell> brick = brickWithValue(3);
    volume.setBrick(9, 0, 8, brick);
    // Wrapping is by voxels before the block is chosen: 13 mod 10 = 3 lies in block 0, whereas 13
    // / 8 would name block 1. Comparing addresses demands the very same entry, not just an equal
    // one.
    EXPECT_EQ(&volume.brickAt(10 + 3, 0, 0), &volume.brickAt(3, 0, 0));
    EXPECT_EQ(volume.brickAt(10 + 9, 8, 8).get(), brick.get());
    EXPECT_EQ(volume.brickAt(9, 0, 16 + 8).get(), brick.get());
    EXPECT_EQ(volume.brickAt(4294967295u, 0, 0).get(), &DataBrick::emptyBrick());  // 4294967295 mod 10 = 5
}

// Partial blocks count: 20 x 9 x 3 voxels are 3 x 2 x 1 blocks.
TEST(Volume, ForEachBlockVisitsEveryBlockXInnermostWithTheBrickStoredThere) {
    DataVolume volume;
    resizeQuietly(volume, 20, 9, 3);
    const BrickRef<DataCell> brick = brickWithValue(3);
    // Voxel (19, 8, 2) is in block (2, 1, 0), index 2 + 3 * 1 = 5, the last one visited.
    volume.setBrick(19, 8, 2, brick);
    std::vector<std::vector<std::uint32_t>> blocks;
    std::vector<const DataBrick*> bricks;
    volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& stored) {
        blocks.push_back({bx, by, bz});
        bricks.push_back(&stored);
    });
    const std::vector<std::vector<std::uint32_t>> order = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0},
                                                           {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    EXPECT_EQ(blocks, order);
    const DataBrick* empty = &DataBrick::emptyBrick();
    EXPECT_EQ(bricks, (std::vector<const DataBrick*>{empty, empty, empty, empty, empty, brick.get()}));
}

// A resize the process cannot hold ends in the standard out-of-memory
// exception, whose message names the size, before anything is printed or
// allocated: the volume stays exactly as it was.
class VolumeResizeFailure : public VolumeWithOneBrick {
protected:
    // Runs after the base constructor, so the snapshot already includes the stored brick.
    void SetUp() override {
        octree = &volume.octree();
        nodeCount = octree->nodeCount();
        emptyBefore = emptyRefCount<DataCell>();
    }

    void expectFailedResize(std::uint32_t w, std::uint32_t h, std::uint32_t d, const std::string& message) {
        ConsoleCapture console;
        try {
            volume.resize(w, h, d);
            ADD_FAILURE() << "the resize did not fail";
        } catch (const std::bad_alloc& e) {
            // Just the start is compared; the figure after "but only" is left open.
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
        }
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(volume.width(), 16u);
        EXPECT_EQ(volume.height(), 8u);
        EXPECT_EQ(volume.depth(), 8u);
        EXPECT_EQ(volume.blocksX(), 2u);
        EXPECT_EQ(volume.blocksY(), 1u);
        EXPECT_EQ(volume.blocksZ(), 1u);
        EXPECT_EQ(volume.brickCount(), 2u);
        EXPECT_EQ(volume.brickAt(8, 0, 0).get(), brick.get());
        EXPECT_EQ(brick->refCount, 2);
        // A failed resize must not leave references behind from entries it began to fill.
        EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore);
        EXPECT_EQ(&volume.octree(), octree);
        EXPECT_EQ(volume.octree().nodeCount(), nodeCount);
        EXPECT_EQ(volume.octree().root().maximum.w, 3.0f);
        EXPECT_EQ(volume.occupiedBox(), BoundingBox::point({8, 0, 0}));
        EXPECT_EQ(volume.brickModified, std::vector<bool>(2, false));
        EXPECT_FALSE(volume.modified);
        EXPECT_FALSE(volume.resized);
        EXPECT_EQ(volume.hostInt, 7);
    }

    void expectStillUsable() {
        const BrickRef<DataCell> other = brickWithValue(5);
        // 5 exceeds the stored 3, so the root shows that the update reached the tree. This changes
        // the volume and must therefore come after the last expectFailedResize.
        volume.setBrick(0, 0, 0, other);
        EXPECT_EQ(volume.octree().root().maximum.w, 5.0f);
    }

    const VolumeOctree<DataCell>* octree = nullptr;
    std::size_t nodeCount = 0;
    int emptyBefore = 0;
};

// 536870912^3 blocks overflow 64 bits; the octree over 2^28 bricks in a row
// (edge 2^28) cannot be counted; 100000^3 can, but is far beyond any memory.
TEST_F(VolumeResizeFailure, SizesBeyondWhatTheProcessCanHold) {
    // 18.4 EB is 2^64 bytes, the figure given when the true size does not fit. In the second case
    // the tree would need 8^28 = 2^84 leaves. In the third, 12500 blocks a side grow to 16384 =
    // 2^14, which makes (8^15 - 1) / 7, about 5 * 10^12, nodes.
    const struct {
        std::uint32_t w, h, d;
        const char* message;
    } cases[] = {
        {4294967295u, 4294967295u, 4294967295u,
         "a volume of 4294967295 x 4294967295 x 4294967295 voxels needs 18.4 EB of memory, but only "},
        {2147483648u, 1, 1, "a volume of 2147483648 x 1 x 1 voxels needs 18.4 EB of memory, but only "},
        {100000, 100000, 100000, "a volume of 100000 x 100000 x 100000 voxels needs 418 TB of memory, but only "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectFailedResize(c.w, c.h, c.d, c.message);
    }
    expectStillUsable();
}

// Volumes held by value move when their vector grows; each octree must follow
// its volume (a stale owner pointer would read freed memory here).
TEST(VolumeOwnership, MovedVolumesKeepTheirOctreeWithThem) {
    std::vector<DataVolume> volumes(1);
    resizeQuietly(volumes[0], 16, 8, 8);
    const BrickRef<DataCell> brick = makeBrick<DataCell>({{0, {0, 0, 0, 4}}});
    volumes[0].setBrick(0, 0, 0, brick);
    const DataVolume* before = volumes.data();
    for (int i = 0; i < 20; ++i) volumes.emplace_back();
    // Without new storage nothing would have moved, and the checks below would prove nothing.
    ASSERT_NE(volumes.data(), before) << "the vector must have reallocated";

    const BrickRef<DataCell> later = makeBrick<DataCell>({{0, {0, 0, 0, 9}}});
    // Storing through the moved volume puts its octree to work at the new address. 9 now tops 4,
    // and the box reaches from the old brick's corner to the new one's.
    volumes[0].setBrick(8, 0, 0, later);
    EXPECT_EQ(volumes[0].octree().root().maximum.w, 9.0f);
    EXPECT_EQ(volumes[0].occupiedBox(), BoundingBox({0, 0, 0}, {8, 0, 0}));
    EXPECT_EQ(brick->refCount, 2);

    DataVolume target;
    target = std::move(volumes[0]);
    // Destroys the moved-from source, so a tree still tied to it would be left dangling at the
    // next store.
    volumes.clear();
    target.setBrick(8, 0, 0, brick);
    EXPECT_EQ(target.octree().root().maximum.w, 4.0f);
    EXPECT_EQ(later->refCount, 1);
}

TEST(VolumeOwnership, CopiesShareBricksAndOwnTheirOctree) {
    DataVolume original;
    resizeQuietly(original, 16, 8, 8);
    const BrickRef<DataCell> brick = brickWithValue(4);
    original.setBrick(0, 0, 0, brick);
    original.scale = {1, 2, 3};
    const int emptyBefore = emptyRefCount<DataCell>();

    DataVolume copy(original);
    EXPECT_EQ(brick->refCount, 3);
    // The copy has one position without a brick, so it adds one reference to the empty brick.
    EXPECT_EQ(emptyRefCount<DataCell>(), emptyBefore + 1);
    EXPECT_EQ(copy.brickAt(0, 0, 0).get(), brick.get());
    EXPECT_EQ(copy.scale, Vector(1, 2, 3));
    EXPECT_NE(&copy.octree(), &original.octree());

    const BrickRef<DataCell> other = brickWithValue(9);
    // The store separates the two grids: the bricks are shared, but the entries pointing to them
    // are not.
    copy.setBrick(8, 0, 0, other);
    EXPECT_EQ(copy.octree().root().maximum.w, 9.0f);
    EXPECT_EQ(original.octree().root().maximum.w, 4.0f);
    EXPECT_EQ(original.brickAt(8, 0, 0).get(), &DataBrick::emptyBrick());

    DataVolume assigned;
    assigned = copy;
    EXPECT_EQ(other->refCount, 3);
    // Replaces the 9 in the assigned volume alone: its maximum falls to 4, and other drops from 3
    // references to 2.
    assigned.setBrick(8, 0, 0, brick);
    EXPECT_EQ(assigned.octree().root().maximum.w, 4.0f);
    EXPECT_EQ(copy.octree().root().maximum.w, 9.0f);
    EXPECT_EQ(other->refCount, 2);
}

}  // namespace
