// The cells blockCells makes, every block of volumes at least three bricks
// wide on every axis (so that some blocks take the fast interior path),
// against the reference gradient unitGradient computes voxel by voxel. They
// are compared exactly: both paths do the same float operations in the same
// order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "volume/Brick.h"
#include "voxels/BlockCells.h"

namespace {

struct Shape {
    std::uint32_t width, height, depth;
};

using U = std::uint32_t;

// Values w in 0..1 of the voxel at (x, y, z).
using Values = float (*)(U x, U y, U z);

// A value of its own for every voxel: a hash of its position.
float noise(U x, U y, U z) {
    std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (z * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffffu) / float(0xffffffu);
}

const struct {
    const char* name;
    Values values;
} kValues[] = {
    {"noise", noise},
    {"ramp along x", [](U x, U, U) { return x / 64.0f; }},
    {"diagonal ramp", [](U x, U y, U z) { return (x + 2 * y + 3 * z) / 256.0f; }},
    {"constant", [](U, U, U) { return 0.375f; }},
    // A box whose faces lie inside blocks and on their borders, in zeros.
    {"box with edges",
     [](U x, U y, U z) { return x >= 7 && x < 17 && y >= 8 && y < 19 && z >= 5 && z < 16 ? 0.8f : 0.0f; }},
    // Lone voxels in zeros: most blocks are passed over as empty.
    {"sparse dots", [](U x, U y, U z) { return x % 16 == 3 && y % 16 == 5 && z % 16 == 9 ? 1.0f : 0.0f; }},
    // Values a float holds only roughly: the differences round.
    {"thirds", [](U x, U y, U z) { return ((x * y + z) % 3) / 3.0f; }},
};

// Values laid out in the order blockCells reads them, x fastest.
std::vector<float> valuesOf(const Shape& s, Values values) {
    std::vector<float> w(std::size_t(s.width) * s.height * s.depth);
    std::size_t i = 0;
    for (std::uint32_t z = 0; z < s.depth; ++z)
        for (std::uint32_t y = 0; y < s.height; ++y)
            for (std::uint32_t x = 0; x < s.width; ++x) w[i++] = values(x, y, z);
    return w;
}

// The cells of block (bx, by, bz) as unitGradient gives them over the whole
// volume; zero outside it.
std::vector<DataCell> referenceCells(const Shape& s, const std::vector<float>& w, std::uint32_t bx, std::uint32_t by,
                                     std::uint32_t bz) {
    const auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return w[(std::size_t(z) * s.height + y) * s.width + x];
    };
    std::vector<DataCell> cells(512);
    brickvis::forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        if (x >= s.width || y >= s.height || z >= s.depth) return;
        const Vector g = unitGradient(at, s.width, s.height, s.depth, x, y, z);
        cells[i] = {g.x, g.y, g.z, at(x, y, z)};
    });
    return cells;
}

// How blockCells is given the values: the whole volume, or the slab of the
// block's layers and one on each side (as conversion gives them), with the
// marks of the non-zero runs or without.
struct Layout {
    const char* name;
    bool slab;
    bool runs;
};

}  // namespace

TEST(HostBlockCells, EveryBlockMatchesTheReferenceGradient) {
    const Shape shapes[] = {{24, 24, 24}, {27, 25, 33}, {41, 30, 26}};
    const Layout layouts[] = {
        {"whole", false, false}, {"whole with runs", false, true}, {"slabs with runs", true, true}};
    for (const Shape& s : shapes)
        for (const auto& v : kValues) {
            const std::vector<float> w = valuesOf(s, v.values);
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.depth) +
                             " " + v.name + ", " + layout.name);
                const std::uint32_t columns = (s.width + 7) / 8;
                std::vector<std::uint8_t> runs(std::size_t(columns) * s.height * s.depth);
                if (layout.runs) markNonZeroRuns(w.data(), std::size_t(s.height) * s.depth, s.width, runs.data());
                std::size_t wrongOccupancy = 0, wrongCells = 0;
                for (std::uint32_t bz = 0; bz * 8 < s.depth; ++bz) {
                    const std::uint32_t first = layout.slab && bz > 0 ? bz * 8 - 1 : 0;
                    const std::uint32_t end = layout.slab ? std::min(s.depth, bz * 8 + 9) : s.depth;
                    const std::size_t skipped = std::size_t(first) * s.height;  // rows before the layers
                    const WLayers layers{w.data() + skipped * s.width, s.width, s.height, s.depth, first, end - first,
                                         layout.runs ? runs.data() + skipped * columns : nullptr};
                    for (std::uint32_t by = 0; by * 8 < s.height; ++by)
                        for (std::uint32_t bx = 0; bx * 8 < s.width; ++bx) {
                            const std::vector<DataCell> expected = referenceCells(s, w, bx, by, bz);
                            const bool occupied = std::any_of(expected.begin(), expected.end(), [](const DataCell& c) {
                                return !brickvis::isEmptyCell(c);
                            });
                            DataCell cells[512];
                            if (blockCells(layers, bx, by, bz, cells) != occupied) {
                                ++wrongOccupancy;
                                continue;
                            }
                            if (occupied)
                                for (int i = 0; i < 512; ++i) wrongCells += !(cells[i] == expected[i]);
                        }
                }
                EXPECT_EQ(wrongOccupancy, 0u);
                EXPECT_EQ(wrongCells, 0u);
            }
        }
}
