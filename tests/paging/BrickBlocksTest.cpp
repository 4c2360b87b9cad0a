#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "paging/BrickBlocks.h"

using namespace paging;

namespace {

// The blocks along x whose peak is the hot value, in a brick that is 0
// but for one voxel at stored x = hot (y and z in the middle of block 0).
std::set<int> blocksSeeing(int brickEdge, int hot) {
    const int stored = brickEdge + 2;
    std::vector<std::uint8_t> brick(std::size_t(stored) * stored * stored, 0);
    brick[(std::size_t(4) * stored + 4) * stored + std::size_t(hot)] = 255;
    const std::vector<float> peaks = blockPeaks(ValueType::U8, brick.data(), brickEdge);
    const int blocks = blocksPerBrick(brickEdge);
    EXPECT_EQ(peaks.size(), std::size_t(blocks) * blocks * blocks);
    std::set<int> seeing;
    for (int z = 0; z < blocks; ++z)
        for (int y = 0; y < blocks; ++y)
            for (int x = 0; x < blocks; ++x) {
                const float peak = peaks[(std::size_t(z) * blocks + y) * blocks + x];
                if (peak == 0.0f) continue;
                EXPECT_EQ(peak, 1.0f);
                EXPECT_EQ(y + z, 0) << "a voxel in the middle of block 0 along y and z reaches block " << y << ", " << z;
                seeing.insert(x);
            }
    return seeing;
}

}  // namespace

// A sample inside a block blends the voxel around it: stored voxel j (brick
// voxel j - 1) is seen by the blocks whose voxels lie within one of it.
TEST(BrickBlocks, EachBlockSeesItsVoxelsAndTheOnesAroundIt) {
    const struct {
        int brickEdge, hot;
        std::set<int> blocks;
    } cases[] = {
        {32, 0, {0}},       // the apron before brick voxel 0
        {32, 1, {0}},
        {32, 8, {0, 1}},    // brick voxel 7, the last of block 0
        {32, 9, {0, 1}},    // brick voxel 8, the first of block 1
        {32, 10, {1}},
        {32, 17, {1, 2}},
        {32, 32, {3}},
        {32, 33, {3}},      // the apron past the last voxel
        {20, 17, {1, 2}},   // a brick cut short: three blocks, the last of four voxels
        {20, 21, {2}},
        {8, 9, {0}},        // one block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge " << c.brickEdge << ", stored voxel " << c.hot);
        EXPECT_EQ(blocksSeeing(c.brickEdge, c.hot), c.blocks);
    }
}

TEST(BrickBlocks, PeaksAreInSamplingUnitsAndANaNShowsEverywhereItIs) {
    const int edge = 8, stored = edge + 2;
    const std::size_t voxels = std::size_t(stored) * stored * stored;
    std::vector<std::uint16_t> wide(voxels, 0);
    wide[voxels / 2] = 13107;  // a fifth of 65535
    EXPECT_EQ(blockPeaks(ValueType::U16, wide.data(), edge), std::vector<float>{0.2f});
    std::vector<float> floats(voxels, -3.0f);
    floats[7] = NAN;
    floats[9] = 2.5f;
    EXPECT_EQ(blockPeaks(ValueType::F32, floats.data(), edge), std::vector<float>{INFINITY});
    floats[7] = -1.0f;
    EXPECT_EQ(blockPeaks(ValueType::F32, floats.data(), edge), std::vector<float>{2.5f});
}
