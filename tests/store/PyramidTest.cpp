// The pyramid's levels and the halving of layers: where each level lies, and
// the mean of each block, at odd edges and for every kind of voxel.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "store/Pyramid.h"

using namespace store;

// Lengths are halved rounding up, 129 to 65 to 33. The 65 is still longer than a chunk of 64,
// which is why a third level follows.
TEST(Pyramid, HalvesEachAxisLongerThanOneVoxelUntilTheCoarsestFitsInAChunk) {
    const std::vector<PyramidLevel> levels = pyramidLevels({3, 100, 129}, {2.0, 0.5, 0.5}, {0, 10, 0}, {64, 64, 64});
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1].shape, (SpaceExtents{2, 50, 65}));
    EXPECT_EQ(levels[2].shape, (SpaceExtents{1, 25, 33}));
    EXPECT_EQ(levels[2].scale, (SpaceVector{8.0, 2.0, 2.0}));
    // Voxel 0 of a level lies at the centre of the voxels it averages.
    EXPECT_EQ(levels[1].translation, (SpaceVector{1.0, 10.25, 0.25}));
    // Each halving moves the origin by half a voxel of the finer level: in z 0 + 2/2 = 1, then 1 +
    // 4/2 = 3.
    EXPECT_EQ(levels[2].translation, (SpaceVector{3.0, 10.75, 0.75}));

    // The single layer keeps its length and scale, while x goes on being halved with y although
    // its 20 voxels already fit: 20, 10, 5, 3.
    const std::vector<PyramidLevel> flat = pyramidLevels({1, 300, 20}, {1, 1, 1}, {0, 0, 0}, {64, 64, 64});
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[3].shape, (SpaceExtents{1, 38, 3}));
    EXPECT_EQ(flat[3].scale, (SpaceVector{1, 8, 8}));

    EXPECT_EQ(pyramidLevels({64, 64, 64}, {1, 1, 1}, {0, 0, 0}, {64, 64, 64}).size(), 1u);
    const std::vector<PyramidLevel> odd = pyramidLevels({5, 5, 5}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(odd.size(), 4u);
    EXPECT_EQ(odd[1].shape[0], 3u);
    EXPECT_EQ(odd[2].shape[0], 2u);
    EXPECT_EQ(odd[3].shape[0], 1u);
}

TEST(Pyramid, AveragesTheVoxelsOfEachBlockThatThereAre) {
    // Two layers of 3 rows x 3 columns.
    const std::uint8_t first[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t second[9] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::uint8_t out[4] = {};
    halveLayers(DataType::U8, first, second, 3, 3, out, 0, 2);
    // (0+1+3+4+10+11+13+14)/8 = 7; (2+5+12+15)/4 = 8.5 -> 9; (6+7+16+17)/4 = 11.5 -> 12; (8+18)/2 = 13.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{7, 9, 12, 13}));
    // A null second layer stands for the odd last layer of a volume, so blocks average one layer
    // only.
    halveLayers(DataType::U8, first, nullptr, 3, 3, out, 0, 2);
    // (0+1+3+4)/4 = 2; (2+5)/2 = 3.5 -> 4; (6+7)/2 = 6.5 -> 7; 8.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{2, 4, 7, 8}));
    // The last two arguments are the first output row and the number of rows. Row 1 lands at the
    // start of out, not at its own place in the layer.
    halveLayers(DataType::U8, first, second, 3, 3, out, 1, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 2), (std::vector<std::uint8_t>{12, 13}));

    const std::int16_t negative[2] = {-2, -3};
    std::int16_t half = 0;
    // The mean -2.5 becomes -3: halves round away from zero, as 8.5 to 9 does above.
    halveLayers(DataType::I16, negative, nullptr, 1, 2, &half, 0, 1);
    EXPECT_EQ(half, -3);

    const float values[4] = {0.5f, 1.0f, 2.0f, 4.0f};
    float mean = 0;
    halveLayers(DataType::F32, values, nullptr, 2, 2, &mean, 0, 1);
    EXPECT_FLOAT_EQ(mean, 1.875f);

    // The mean would be 42/8 = 5.25 and the commonest value is 4. The expected 9 is the block's
    // first voxel, so the result stays a label that occurs there.
    const std::uint64_t labels[4] = {9, 4, 4, 4};
    std::uint64_t label = 0;
    halveLayers(DataType::U64, labels, labels, 2, 2, &label, 0, 1);
    EXPECT_EQ(label, 9u);
}
