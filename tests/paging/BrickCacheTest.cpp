#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PagingTestSources.h"
#include "paging/BrickCache.h"
#include "paging/LevelSelection.h"
#include "paging/MemorySlots.h"
#include "volume/MemoryBudget.h"

using namespace paging;
using namespace paging_test;

namespace {

constexpr unsigned kThreads = 4;
constexpr std::uint64_t kPlenty = std::uint64_t(1) << 32;

// A cache of a labelled source with room for `room` bricks beside the
// pinned coarsest level, whose slots are in memory.
struct CacheFixture {
    LabelledSource source;
    ResidentBudget budget{kPlenty};
    MemorySlots slots;
    BrickCache cache;

    CacheFixture(const BrickLayout& layout, std::uint32_t room)
        : source(layout),
          slots(source.brickBytes(), room + std::uint32_t(layout.coarsestBricks().size()), budget),
          cache(source, slots, budget, kThreads) {}

    std::uint64_t labelIn(std::uint32_t slot) const {
        std::uint64_t label;
        std::memcpy(&label, slots.brick(slot), sizeof label);
        return label;
    }

    // One frame: asks for the bricks, lets finished loads in and starts
    // others, and checks that no needed brick that was resident went.
    void frame(const std::vector<BrickKey>& needed) {
        cache.request(needed);
        std::vector<BrickKey> resident;
        for (const BrickKey& key : needed)
            if (cache.slotOf(key)) resident.push_back(key);
        cache.waitForLoads(std::chrono::milliseconds(200));
        cache.update();
        for (const BrickKey& key : resident) EXPECT_TRUE(cache.slotOf(key)) << "a needed brick was evicted";
    }

    // Frames until every needed brick is resident; false after many.
    bool settle(const std::vector<BrickKey>& needed) {
        for (int i = 0; i < 2000; ++i) {
            frame(needed);
            if (cache.complete()) return true;
        }
        return false;
    }

    void expectLabelled(const std::vector<BrickKey>& keys) const {
        for (const BrickKey& key : keys) {
            const auto slot = cache.slotOf(key);
            ASSERT_TRUE(slot);
            EXPECT_EQ(labelIn(*slot), LabelledSource::labelOf(key));
        }
    }
};

// 64^3 voxels in bricks of 8: levels of 512, 64, 8 and 1 bricks.
const BrickLayout kLayout({64, 64, 64}, 8);

std::vector<BrickKey> levelZero(int first, int count) {
    std::vector<BrickKey> keys;
    for (int i = first; i < first + count; ++i) keys.push_back({0, i % 8, i / 8 % 8, i / 64});
    return keys;
}

TEST(BrickCache, LoadsTheBricksAFrameNeedsIntoTheirSlots) {
    CacheFixture f(kLayout, 40);
    EXPECT_EQ(f.cache.capacity(), 41u);
    EXPECT_EQ(f.cache.roomForView(), 40u);
    f.expectLabelled({{3, 0, 0, 0}});
    const std::vector<BrickKey> needed = levelZero(100, 30);
    ASSERT_TRUE(f.settle(needed));
    f.expectLabelled(needed);
    EXPECT_EQ(f.cache.counts().loaded, 30u);
    EXPECT_EQ(f.cache.counts().evicted, 0u);
}

// The least recently used brick goes first; a brick the frame needs never
// does, so a frame that needs more than there is room for waits.
TEST(BrickCache, EvictsTheLeastRecentlyUsedAndNeverWhatTheFrameNeeds) {
    CacheFixture f(kLayout, 4);
    const BrickKey a{0, 0, 0, 0}, b{0, 1, 0, 0}, c{0, 2, 0, 0}, d{0, 3, 0, 0}, e{0, 4, 0, 0}, g{0, 5, 0, 0};
    ASSERT_TRUE(f.settle({a, b}));
    ASSERT_TRUE(f.settle({c, d}));
    ASSERT_TRUE(f.settle({e}));
    EXPECT_TRUE(f.cache.slotOf(c) && f.cache.slotOf(d));
    EXPECT_NE(bool(f.cache.slotOf(a)), bool(f.cache.slotOf(b)));
    EXPECT_EQ(f.cache.counts().evicted, 1u);

    const std::vector<BrickKey> tooMany{a, b, c, d, e, g};
    for (int i = 0; i < 20; ++i) f.frame(tooMany);
    EXPECT_FALSE(f.cache.complete());
    EXPECT_TRUE(f.cache.slotOf(c) && f.cache.slotOf(d) && f.cache.slotOf(e));
    EXPECT_NE(bool(f.cache.slotOf(a)), bool(f.cache.slotOf(b)));
    EXPECT_FALSE(f.cache.slotOf(g));
    EXPECT_EQ(f.cache.counts().evicted, 1u);
    EXPECT_EQ(f.cache.counts().waiting, 2u);
    f.expectLabelled({{3, 0, 0, 0}});
}

// Asked in turns for more than it holds, the cache serves each turn in the
// order asked, evicting what the turn does not need.
TEST(BrickCache, ServesARequestLargerThanItsRoomTurnByTurn) {
    CacheFixture f(kLayout, 16);
    const std::vector<BrickKey> all = levelZero(0, 64);
    for (int i = 0; i < 20; ++i) f.frame(all);
    EXPECT_FALSE(f.cache.complete());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(bool(f.cache.slotOf(all[i])), i < 16) << i;
    for (int turn = 1; turn < 4; ++turn) {
        const std::vector<BrickKey> part = levelZero(16 * turn, 16);
        ASSERT_TRUE(f.settle(part)) << turn;
        f.expectLabelled(part);
    }
    EXPECT_EQ(f.cache.counts().evicted, 48u);
}

// Views that each need more bricks than the cache holds get coarser cuts
// that fit, and every one of them ends up resident, however the view moves.
TEST(BrickCache, ACacheTooSmallForTheViewConverges) {
    const BrickLayout layout({256, 256, 256}, 16);
    CacheFixture f(layout, 120);
    // 90 degrees across, the near plane at 1, no far plane.
    Matrix perspective;
    perspective[10] = -1.0f;
    perspective[11] = -1.0f;
    perspective[14] = -2.0f;
    perspective[15] = 0.0f;
    const Camera camera{perspective, 600, 600};
    // Eyes looking along +z of the volume's voxels.
    for (const Vector& eye : {Vector(128, 128, -100), Vector(300, 60, -40), Vector(60, 200, -300)}) {
        const Matrix voxelToWorld = Matrix::scaling(Vector(1, 1, -1)).translated(Vector(-eye.x, -eye.y, -eye.z));
        EXPECT_GT(selectBricks(f.source, camera, voxelToWorld).size(), f.cache.roomForView());
        SelectionOptions options;
        options.maxBricks = f.cache.roomForView();
        std::vector<BrickKey> needed;
        for (const SelectedBrick& b : selectBricks(f.source, camera, voxelToWorld, options)) needed.push_back(b.key);
        ASSERT_TRUE(f.settle(needed));
        f.expectLabelled(needed);
    }
    EXPECT_GT(f.cache.counts().evicted, 0u);
}

TEST(BrickCache, DrawsWhatIsNotResidentFromTheNearestResidentAncestor) {
    CacheFixture f(kLayout, 20);
    const BrickKey fine{0, 5, 2, 7}, sibling{0, 4, 2, 7}, parent{1, 2, 1, 3}, root{3, 0, 0, 0};
    EXPECT_EQ(f.cache.bestResident(fine).key, root);
    ASSERT_TRUE(f.settle({parent}));
    f.source.hold(fine);
    f.frame({fine});
    EXPECT_FALSE(f.cache.slotOf(fine));
    EXPECT_EQ(f.cache.bestResident(fine).key, parent);
    EXPECT_EQ(f.cache.bestResident(sibling).key, parent);
    EXPECT_EQ(f.cache.bestResident(fine).slot, *f.cache.slotOf(parent));
    EXPECT_EQ(f.cache.bestResident({0, 0, 0, 0}).key, root);
    f.source.releaseAll();
    ASSERT_TRUE(f.settle({fine}));
    EXPECT_EQ(f.cache.bestResident(fine).key, fine);
    EXPECT_EQ(f.cache.bestResident(sibling).key, parent);
    EXPECT_THROW(f.cache.bestResident({0, 8, 0, 0}), std::out_of_range);
}

TEST(BrickCache, ReportsAReadThatFailsAndLoadsTheBrickWhenAskedAgain) {
    CacheFixture f(kLayout, 8);
    const BrickKey broken{0, 1, 1, 1};
    f.source.fail(broken);
    f.cache.request({broken});
    f.cache.update();
    ASSERT_TRUE(f.cache.waitForLoads(std::chrono::seconds(10)));
    EXPECT_THROW(f.cache.update(), std::runtime_error);
    EXPECT_FALSE(f.cache.slotOf(broken));
    f.source.heal();
    ASSERT_TRUE(f.settle({broken}));
    f.expectLabelled({broken});
}

// Every byte the slots and the cache keep is counted before it is taken:
// a budget one byte short refuses, and gives back what it had let be taken.
TEST(BrickCache, StaysWithinItsMemoryBudget) {
    const LabelledSource source(kLayout);
    const std::uint32_t slots = 30;
    const std::uint64_t slotBytes = std::uint64_t(slots) * source.brickBytes();
    const std::uint64_t exact = slotBytes + BrickCache::bytesBeside(source, slots, kThreads);
    {
        ResidentBudget budget(exact);
        MemorySlots memory(source.brickBytes(), slots, budget);
        BrickCache cache(source, memory, budget, kThreads);
        EXPECT_EQ(budget.used(), exact);
        for (int i = 0; i < 30; ++i) {
            cache.request(levelZero(7 * i, 50));
            cache.waitForLoads(std::chrono::milliseconds(50));
            cache.update();
        }
        EXPECT_GT(cache.counts().evicted, 0u);
        EXPECT_EQ(budget.peak(), exact);
    }
    ResidentBudget short1(exact - 1);
    MemorySlots memory(source.brickBytes(), slots, short1);
    EXPECT_THROW(BrickCache(source, memory, short1, kThreads), brickvis::OutOfMemory);
    EXPECT_EQ(short1.used(), slotBytes);
    ResidentBudget tiny(slotBytes - 1);
    EXPECT_THROW(MemorySlots(source.brickBytes(), slots, tiny), brickvis::OutOfMemory);
    EXPECT_EQ(tiny.used(), 0u);
}

TEST(BrickCache, RefusesAStoreWithNoRoomBesideTheCoarsestLevel) {
    const LabelledSource source(kLayout);
    ResidentBudget budget(kPlenty);
    MemorySlots one(source.brickBytes(), 1, budget);
    EXPECT_THROW(BrickCache(source, one, budget, kThreads), brickvis::OutOfMemory);
}

}  // namespace
