#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "PagingTestSources.h"
#include "paging/LevelSelection.h"
#include "paging/PageDirectory.h"

using namespace paging;
using namespace paging_test;

namespace {

// 64^3 voxels in bricks of 8: levels 0 to 3.
const BrickLayout kLayout({64, 64, 64}, 8);
const BrickKey kRoot{3, 0, 0, 0};

struct KeyOrder {
    bool operator()(const BrickKey& a, const BrickKey& b) const {
        return std::tie(a.level, a.x, a.y, a.z) < std::tie(b.level, b.x, b.y, b.z);
    }
};

// Which bricks are resident in which slot, and the nearest resident
// ancestor as a cache finds it.
struct Residency {
    std::map<BrickKey, std::uint32_t, KeyOrder> slots{{kRoot, 0}};

    ResidentBrick operator()(const BrickKey& key) const {
        for (BrickKey k = key;; k = kLayout.parent(k)) {
            const auto found = slots.find(k);
            if (found != slots.end()) return {k, found->second};
        }
    }
};

bool contains(const BrickKey& key, double x, double y, double z) {
    const auto r = kLayout.region(key);
    return x >= r[0][0] && x < r[1][0] && y >= r[0][1] && y < r[1][1] && z >= r[0][2] && z < r[1][2];
}

// The cut: level 2 over [0, 32)^3, two bricks of level 1 and two of level
// 0 further along x; everything else is not drawn.
TEST(PageDirectory, LeadsEachPositionToTheBrickDrawnThereOrItsNearestResidentAncestor) {
    const std::vector<BrickKey> cut{{2, 0, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0}, {0, 4, 2, 0}, {0, 5, 2, 0}};
    Residency resident;
    resident.slots[{2, 0, 0, 0}] = 3;
    resident.slots[{1, 2, 0, 0}] = 5;  // {1, 3, 0, 0} is not resident, nor is its parent
    resident.slots[{0, 4, 2, 0}] = 7;  // {0, 5, 2, 0} is not, its parent is
    resident.slots[{1, 2, 1, 0}] = 9;
    resident.slots[{0, 4, 3, 0}] = 11;  // not drawn, yet resident
    const PageDirectory directory(kLayout, cut, resident);
    struct Case {
        double x, y, z;
        BrickKey region;
        BrickKey drawn;
        std::uint32_t slot;
        bool skippable;
    };
    const Case cases[] = {
        {10, 20, 30, {2, 0, 0, 0}, {2, 0, 0, 0}, 3, false},
        {-5, -5, -5, {2, 0, 0, 0}, {2, 0, 0, 0}, 3, false},  // clamped into the volume
        {33, 1, 15.9, {1, 2, 0, 0}, {1, 2, 0, 0}, 5, false},
        {48, 0, 0, {1, 3, 0, 0}, kRoot, 0, false},
        {32.5, 23, 7, {0, 4, 2, 0}, {0, 4, 2, 0}, 7, false},
        {47, 16, 0, {0, 5, 2, 0}, {1, 2, 1, 0}, 9, false},
        {34, 25, 3, {0, 4, 3, 0}, {0, 4, 3, 0}, 11, true},  // beside the drawn bricks
        {45, 17, 9, {0, 5, 2, 1}, {1, 2, 1, 0}, 9, true},
        {20, 40, 50, {2, 0, 1, 1}, kRoot, 0, true},
        {40, 40, 40, {2, 1, 1, 1}, kRoot, 0, true},
        {100, 100, 100, {2, 1, 1, 1}, kRoot, 0, true},
    };
    for (const Case& c : cases) {
        const PageDirectory::Page page = directory.lookup(c.x, c.y, c.z);
        EXPECT_EQ(page.region, c.region) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(page.drawn.key, c.drawn) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(page.drawn.slot, c.slot) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(page.skippable, c.skippable) << c.x << " " << c.y << " " << c.z;
    }
}

// Cuts of real views with a random part resident: every position is led to
// the drawn brick that holds it (or its nearest resident ancestor), and
// only positions that no drawn brick holds are skippable.
TEST(PageDirectory, AgreesWithTheCutAndTheResidencyOfViews) {
    const LabelledSource source(kLayout);
    std::mt19937 random(11);
    for (double window : {40.0, 70.0, 200.0}) {
        Matrix ortho;
        ortho[0] = ortho[5] = float(2.0 / window);
        ortho[10] = -0.001f;
        const Matrix place = Matrix::translation(Vector(-20, -30, -32));
        std::vector<BrickKey> cut;
        for (const SelectedBrick& b : selectBricks(source, {ortho, 64, 64}, place)) cut.push_back(b.key);
        Residency resident;
        std::uint32_t slot = 1;
        for (const BrickKey& key : allBricks(kLayout))
            if (random() % 3 == 0 && key != kRoot) resident.slots[key] = slot++;
        const PageDirectory directory(kLayout, cut, resident);
        EXPECT_LE(directory.entries().size(), PageDirectory::entriesAtMost(kLayout, cut.size()));
        std::uniform_real_distribution<double> at(0.0, 64.0);
        for (int i = 0; i < 3000; ++i) {
            const double x = at(random), y = at(random), z = at(random);
            const PageDirectory::Page page = directory.lookup(x, y, z);
            const BrickKey* holder = nullptr;
            for (const BrickKey& key : cut)
                if (contains(key, x, y, z)) holder = &key;
            EXPECT_EQ(page.skippable, holder == nullptr) << window;
            EXPECT_TRUE(contains(page.region, x, y, z));
            if (holder) {
                EXPECT_EQ(page.drawn.key, resident(*holder).key) << window;
            }
            EXPECT_EQ(page.drawn.slot, resident(page.drawn.key).slot);
        }
    }
}

}  // namespace
