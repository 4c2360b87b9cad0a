#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "PagingTestSources.h"
#include "paging/BrickGradients.h"
#include "voxels/BlockCells.h"
#include "voxels/UnitBytes.h"

using namespace paging;
using namespace paging_test;

namespace {

struct GradientCase {
    const char* name;
    ValueType type;
    std::optional<ValueRange> window;
};

// w of a whole level, as the dense volume of that level would hold it.
std::vector<float> levelW(const BrickSource& source, int level, const std::optional<ValueRange>& window) {
    std::vector<float> w = levelFromPayloads(source, level);
    if (window)
        for (float& v : w) v = std::clamp((v - window->low) / (window->high - window->low), 0.0f, 1.0f);
    return w;
}

// What a texel holds beside the gradient: a u8 value, else 0.
unsigned char valueByte(const std::vector<unsigned char>& padded, ValueType type, std::int64_t i) {
    return type == ValueType::U8 ? padded[std::size_t(i)] : 0;
}

}  // namespace

// Every stored voxel of every brick of every level, the apron and the
// bricks cut at the volume's far faces included, has the gradient the
// dense level gives the voxel it holds (one-sided at the level's faces)
// and, for u8, its value beside it; what is left of the wider read is the
// stored brick.
TEST(BrickGradients, EveryStoredVoxelHasTheDenseGradientOfTheLevelVoxelItHolds) {
    const Extent extent{45, 38, 27};
    const GradientCase cases[] = {
        {"u8", ValueType::U8, std::nullopt},
        {"u16", ValueType::U16, std::nullopt},
        {"f32 through a window", ValueType::F32, ValueRange{0.25f, 0.75f}},
    };
    for (const GradientCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DenseSource source(extent, randomValues(c.type, voxelsOf(extent), 5), 8);
        const BrickLayout& layout = source.layout();
        ASSERT_EQ(layout.levelCount(), 4);
        std::vector<unsigned char> padded(layout.paddedVoxels(kGradientApron) * bytesPerValue(c.type));
        std::vector<unsigned char> gradients(gradientBytes(layout)), stored(source.brickBytes());
        const std::int64_t paddedEdge = layout.paddedEdge(kGradientApron);
        int wrongTexels = 0, wrongValues = 0, wrongBricks = 0;
        for (int level = 0; level < layout.levelCount(); ++level) {
            const Extent& e = layout.levelExtent(level);
            const std::vector<float> w = levelW(source, level, c.window);
            const auto wAt = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
                return w[std::size_t(x + e[0] * (y + e[1] * z))];
            };
            for (const BrickKey& key : allBricks(layout)) {
                if (key.level != level) continue;
                source.readPadded(key, kGradientApron, padded.data());
                brickGradients(layout, c.type, c.window, key, padded.data(), gradients.data());
                const VoxelBox payload = layout.payloadBox(key);
                const std::int64_t edge = layout.storedEdge();
                const auto held = [&](int a, std::int64_t s) {
                    return std::uint32_t(std::clamp<std::int64_t>(payload.low[a] - 1 + s, 0, e[a] - 1));
                };
                const unsigned char* texel = gradients.data();
                for (std::int64_t z = 0; z < edge; ++z)
                    for (std::int64_t y = 0; y < edge; ++y)
                        for (std::int64_t x = 0; x < edge; ++x, texel += kGradientTexelBytes) {
                            const Vector g = unitGradient(wAt, std::uint32_t(e[0]), std::uint32_t(e[1]),
                                                          std::uint32_t(e[2]), held(0, x), held(1, y), held(2, z));
                            const unsigned char expected[3] = {gradientByte(g.x), gradientByte(g.y), gradientByte(g.z)};
                            for (int k = 0; k < 3; ++k) wrongTexels += std::abs(texel[1 + k] - expected[k]) > 1;
                            wrongValues += texel[0] != valueByte(padded, c.type, x + 1 + paddedEdge * (y + 1 + paddedEdge * (z + 1)));
                        }
                cropToStored(layout, c.type, padded.data());
                source.read(key, stored.data());
                wrongBricks += !std::equal(stored.begin(), stored.end(), padded.begin());
            }
        }
        EXPECT_EQ(wrongTexels, 0);
        EXPECT_EQ(wrongValues, 0);
        EXPECT_EQ(wrongBricks, 0);
    }
}
