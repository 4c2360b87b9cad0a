/*
 * Exports random data volumes with one plugin, imports the files with another, and compares the
 * two environments brick by brick. Twenty rounds draw from one generator, each with new
 * dimensions, scale and bricks; target gets its contents only from the import. Occupied bricks
 * must match in their exact bits, the scale only closely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "BrickFileTestSupport.h"
#include "TestHost.h"

namespace {

// Sparse random bricks: mostly empty cells, some -0.0 (empty too), some NaN
// payloads with arbitrary bits, the rest ordinary values.
std::vector<DataCell> randomCells(std::mt19937& random) {
    std::vector<DataCell> cells(512);
    // Drawn for each of the four floats separately: of the ten values, six give 0.0, one -0.0, one
    // a NaN and two an ordinary number.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> value(-100, 100);
    std::uniform_int_distribution<std::uint32_t> payload(1, 0x3FFFFF);
    for (DataCell& c : cells) {
        float* parts[] = {&c.x, &c.y, &c.z, &c.w};
        for (float* p : parts) {
            const int k = kind(random);
            if (k < 6) {
                *p = 0.0f;
            } else if (k == 6) {
                *p = -0.0f;
            } else if (k == 7) {
                // 0x7FC00000 sets the exponent and the quiet bit, and the payload fills only the
                // 22 bits below, so the result is always a quiet NaN. A signalling one can change
                // on some processors just by being loaded as a float.
                const std::uint32_t bits = 0x7FC00000u | payload(random) | (random() & 1u) << 31;
                std::memcpy(p, &bits, 4);
            } else {
                *p = value(random);
            }
        }
    }
    return cells;
}

TEST(BrickPairRoundTrip, ExportThenImportRestoresEveryBrickBitForBit) {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::uint32_t> dimension(1, 45);
    std::uniform_real_distribution<float> logScale(-4, 4);
    std::bernoulli_distribution occupied(0.4);
    std::bernoulli_distribution onlyNegativeZero(0.1);
    ScratchFolder folder;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TestEnvironment source;
        std::uint32_t w, h, d;
        do {
            // No side may be a multiple of 8, so the last block on each axis reaches past the
            // edge: a width of 20 takes three blocks but fills only half of the third.
            w = dimension(random), h = dimension(random), d = dimension(random);
        } while (w % 8 == 0 || h % 8 == 0 || d % 8 == 0);
        const Vector scale(std::pow(10.0f, logScale(random)), std::pow(10.0f, logScale(random)),
                           std::pow(10.0f, logScale(random)));
        {
            ConsoleCapture quiet;
            source.resizeVolumes(w, h, d);
        }
        source.currentDataVolume().scale = scale;
        DataVolume& volume = source.currentDataVolume();
        // Every block holds the persistent empty brick, which stays alive when it is replaced.
        volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick&) {
            if (!occupied(random)) return;
            std::vector<DataCell> cells = randomCells(random);
            if (onlyNegativeZero(random)) cells.assign(512, DataCell{-0.0f, -0.0f, -0.0f, -0.0f});
            volume.setBrick(bx * 8, by * 8, bz * 8, DataVolume::Ref(cells.data()));
        });

        const std::string name = folder / "r.datavolume.brk";
        TestEnvironment target;
        {
            ConsoleCapture quiet;
            sharedPlugin("brick_data_exporter").create<Exporter>(source)->Export(name);
            auto importer = sharedPlugin("brick_data_importer").create<Importer>(target);
            importer->Import(name);
            ASSERT_EQ(importer->GetProgress(), 1.0f);
            ASSERT_EQ(quiet.err(), "");
        }
        const DataVolume& back = target.currentDataVolume();
        ASSERT_EQ(back.width(), w);
        ASSERT_EQ(back.height(), h);
        ASSERT_EQ(back.depth(), d);
        // The tolerance, 5e-6 of the value, is the most that rounding to six significant digits
        // can lose.
        EXPECT_NEAR(back.scale.x, scale.x, scale.x * 5e-6);
        EXPECT_NEAR(back.scale.y, scale.y, scale.y * 5e-6);
        EXPECT_NEAR(back.scale.z, scale.z, scale.z * 5e-6);
        volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& original) {
            const DataBrick& restored = *back.brickAt(bx * 8, by * 8, bz * 8);
            // Tests the box and not the bits, because a brick of nothing but -0.0 counts as empty
            // and may come back as plain zeros.
            if (original.box.isEmpty())
                EXPECT_TRUE(restored.box.isEmpty());
            else
                EXPECT_TRUE(sameBits(original.cells, restored.cells)) << "block " << bx << "," << by << "," << bz;
        });
    }
}

}  // namespace
