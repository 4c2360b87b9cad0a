#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>

#include "ConsoleCapture.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "cli/DrawingRequest.h"
#include "drawing/PagedStandIn.h"
#include "drawing/SessionDrawing.h"
#include "paging/DenseSource.h"
#include "scene/DefaultRanges.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

// The values 1 to 200, shuffled.
std::vector<float> oneToTwoHundred() {
    std::vector<float> values(200);
    std::iota(values.begin(), values.end(), 1.0f);
    std::shuffle(values.begin(), values.end(), std::mt19937(5));
    return values;
}

TEST(DefaultRanges, TheValueAtAFractionIsTheSmallestWithThatFractionAtOrBelowIt) {
    const struct {
        double fraction;
        float value;
    } cases[] = {{0.0, 1}, {0.01, 2}, {0.011, 3}, {0.5, 100}, {0.9, 180}, {0.995, 199}, {1.0, 200}};
    for (const auto& c : cases) {
        std::vector<float> values = oneToTwoHundred();
        EXPECT_EQ(valueAtFraction(values, c.fraction), c.value) << c.fraction;
    }
}

// 10 x 10 x 10 voxels, a volume whose bricks reach beyond it: 600 of faint
// noise at 0.05, 300 of a body at 0.2, 95 denser at 0.6 and 5 at 1. The 1st
// percentile is 0.05, the 90th 0.2 and the 99.5th 0.6.
ScalarField knownHistogram() {
    ScalarField field(10, 10, 10);
    for (std::size_t i = 0; i < field.values.size(); ++i)
        field.values[i] = i < 600 ? 0.05f : i < 900 ? 0.2f : i < 995 ? 0.6f : 1.0f;
    return field;
}

ScalarField flat() {
    ScalarField field(10, 10, 10);
    std::fill(field.values.begin(), field.values.end(), 0.3f);
    return field;
}

// The opacity ramp's high end lies where the ramp reaches 0.3 at the 99.5th percentile.
constexpr float kRampTop = 0.2f + (0.6f - 0.2f) / 0.3f;

struct DefaultCase {
    const char* name;
    ScalarField (*field)();
    std::vector<std::string> options;
    float window[2];
    float opacity[2];
};

const DefaultCase kDefaultCases[] = {
    {"BothFromTheData", knownHistogram, {}, {0.05f, 0.6f}, {0.2f, kRampTop}},
    // A maximum along the ray is drawn opaque from the window's high end.
    {"AMaximumIsOpaqueAtTheWindowsTop", knownHistogram, {"--mode", "mip"}, {0.05f, 0.6f}, {0.2f, 0.6f}},
    {"AGivenWindowStays", knownHistogram, {"--window", "0.1:0.3"}, {0.1f, 0.3f}, {0.2f, kRampTop}},
    {"AGivenRampStays", knownHistogram, {"--opacity", "0:0.5"}, {0.05f, 0.6f}, {0, 0.5f}},
    {"BothGiven", knownHistogram, {"--window", "0:2", "--opacity", "0.4:0.5"}, {0, 2}, {0.4f, 0.5f}},
    // A flat volume has no range to choose from: the window and ramp of w = 0..1.
    {"AFlatVolumeKeepsTheWholeRange", flat, {}, {0, 1}, {0, 1}},
};

class DefaultTransfer : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultTransfer, ComesFromTheDataWhereNoOptionGivesIt) {
    const DefaultCase& c = GetParam();
    TestEnvironment environment;
    captureConsole([&] { loadField(environment, c.field(), Vector(1, 1, 1)); });
    DrawingRequest request;
    for (std::size_t i = 0; i < c.options.size(); ++i)
        ASSERT_TRUE(parseDrawingOption(c.options, i, request, kTransferOptions));
    const TransferFunction transfer = transferToDraw(request, environment);
    EXPECT_FLOAT_EQ(transfer.windowLow, c.window[0]);
    EXPECT_FLOAT_EQ(transfer.windowHigh, c.window[1]);
    EXPECT_FLOAT_EQ(transfer.opacityLow, c.opacity[0]);
    EXPECT_FLOAT_EQ(transfer.opacityHigh, c.opacity[1]);
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultTransfer, testing::ValuesIn(kDefaultCases),
                         [](const testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

// A sample of a large volume is bounded, and taken across all of it: a
// volume whose every other slab of bricks is bright, across x, y or z,
// gives about half bright (a stride that shares a factor with the bricks
// of a row or a layer would see only the slabs of one kind).
TEST(DefaultRanges, ASampleIsBoundedAndSpreadOverTheVolume) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE("slabs across axis " + std::to_string(axis));
        ScalarField field(64, 64, 64);
        for (std::size_t i = 0; i < field.values.size(); ++i) {
            const std::size_t at[3] = {i % 64, i / 64 % 64, i / (64 * 64)};
            field.values[i] = (at[axis] / 8) % 2 ? 1.0f : 0.5f;
        }
        TestEnvironment environment;
        captureConsole([&] { loadField(environment, field, Vector(1, 1, 1)); });
        const std::vector<float> sample = sampleValues(environment.currentDataVolume(), 20000);
        EXPECT_LE(sample.size(), 20000u);
        EXPECT_GE(sample.size(), 10000u);
        const double bright = double(std::count(sample.begin(), sample.end(), 1.0f)) / double(sample.size());
        EXPECT_NEAR(bright, 0.5, 0.15);
    }
}

// The voxels of a source whose samples stand for w through a window.
class WindowedSource : public paging::BrickSource {
public:
    WindowedSource(const paging::BrickSource& samples, const paging::ValueRange& window)
        : samples_(samples), window_(window) {}

    const paging::BrickLayout& layout() const override { return samples_.layout(); }
    paging::ValueType valueType() const override { return samples_.valueType(); }
    paging::BrickRanges ranges(const paging::BrickKey& key) const override { return samples_.ranges(key); }
    void readPadded(const paging::BrickKey& key, int apron, void* out) const override {
        samples_.readPadded(key, apron, out);
    }
    std::optional<paging::ValueRange> window() const override { return window_; }

private:
    const paging::BrickSource& samples_;
    paging::ValueRange window_;
};

// 40 x 24 x 20 u16 voxels, nearly all of different values.
paging::VoxelValues spreadValues() {
    std::vector<std::uint16_t> values(40 * 24 * 20);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::uint16_t(i * 2654435761u >> 16);
    return values;
}

std::vector<float> sorted(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// A paged source is sampled as its voxels held whole are: a source that
// its stand-in holds whole gives the stand-in's sample, value for value,
// through its window or without one, with bricks that cut the sample's
// blocks, and with a stride over the blocks.
TEST(DefaultRanges, APagedSourceIsSampledAsItsVoxelsHeldWhole) {
    const struct {
        int brickEdge;
        std::size_t limit;
        bool windowed;
    } cases[] = {{32, 1u << 20, false}, {32, 1u << 20, true}, {12, 1u << 20, true},
                 {32, 3000, false},     {12, 3000, true},     {5, 2000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("brick edge " + std::to_string(c.brickEdge) + ", limit " + std::to_string(c.limit) +
                     (c.windowed ? ", windowed" : ""));
        const paging::DenseSource samples({40, 24, 20}, spreadValues(), c.brickEdge);
        const WindowedSource windowed(samples, {0.2f, 0.6f});
        const paging::BrickSource& source = c.windowed ? static_cast<const paging::BrickSource&>(windowed) : samples;
        TestEnvironment environment;
        captureConsole([&] { placeStandIn(environment, source); });
        const std::vector<float> held = sampleValues(environment.currentDataVolume(), c.limit);
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(sorted(sampleSourceValues(source, c.limit)), sorted(held));
    }
}

// A sample whose blocks would lie in more bricks than it may read takes
// whole bricks spread over the volume: at most 64 bricks of 4^3 voxels, from
// both halves along x, of level 0 (a checkerboard of 0 and 1 in one half, of
// 0 and 0.8 in the other, that coarser levels average away).
TEST(DefaultRanges, ASampleOfAPagedSourceReadsFewBricksOfLevelZero) {
    std::vector<float> values(64 * 64 * 32);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t x = i % 64, y = i / 64 % 64, z = i / (64 * 64);
        values[i] = (x + y + z) % 2 ? (x < 32 ? 1.0f : 0.8f) : 0.0f;
    }
    const paging::DenseSource source({64, 64, 32}, values, 4);
    const std::vector<float> sample = sampleSourceValues(source, 8192);
    EXPECT_LE(sample.size(), 64u * 64u);
    EXPECT_GE(sample.size(), 32u * 64u);
    for (float value : {0.0f, 0.8f, 1.0f}) EXPECT_NE(std::count(sample.begin(), sample.end(), value), 0) << value;
    EXPECT_EQ(std::count(sample.begin(), sample.end(), 0.0f), std::ptrdiff_t(sample.size() / 2));
}

// A noisy raw volume: width x 48 x 48 u16 of faint noise (0..400) with a
// bright ball (3000) of the radius off the centre.
void writeNoisyRaw(const fs::path& path, int width = 48, int radius = 8) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 400);
    std::vector<std::uint16_t> voxels;
    for (int z = 0; z < 48; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < width; ++x) {
                const int dx = x - 20, dy = y - 26, dz = z - 24;
                voxels.push_back(std::uint16_t(dx * dx + dy * dy + dz * dz < radius * radius ? 3000 : noise(random)));
            }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * 2));
}

// The mean grey of the picture's central 24 x 24 pixels, where the volume lies.
double centralGrey(const Picture& picture) {
    double sum = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = 20; x < 44; ++x) {
            const unsigned char* p = picture.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return sum / (24 * 24);
}

// A noisy volume converted and rendered without options shows its ball
// through clear noise, not a dark fog: the volume's part of the picture is
// brighter than the background (about 30), as the whole range of w drawn as
// it is (a fog darker than the background, about 29) is not.
TEST(DefaultRanges, APlainRenderOfAConvertedNoisyVolumeReads) {
    const ScratchFolder scratch;
    writeNoisyRaw(scratch.path() / "noisy.raw");
    const ProgramRun converted = runBrickvis(
        quietly({"convert", "noisy.raw", "--size", "48x48x48", "--type", "u16", "noisy.datavolume.brk"}), scratch.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<std::string> render = {"render", "noisy.datavolume.brk", "--size", "64x48", "--quiet"};
    std::vector<std::string> plain = render, whole = render;
    plain.insert(plain.end(), {"-o", "plain.png"});
    whole.insert(whole.end(), {"--window", "0:1", "--opacity", "0:1", "-o", "whole.png"});
    ASSERT_EQ(runBrickvis(plain, scratch.path()).status, 0);
    ASSERT_EQ(runBrickvis(whole, scratch.path()).status, 0);
    const double plainGrey = centralGrey(readPicture(scratch.path() / "plain.png"));
    EXPECT_GT(plainGrey, 40);
    EXPECT_LT(plainGrey, 100);
    EXPECT_LT(centralGrey(readPicture(scratch.path() / "whole.png")), 35) << "the fog this test tells from a picture that reads";
}

// Without a window or opacity ramp given, a noisy volume drawn through the
// cache takes the defaults of its own voxels, as its import does, not those
// of the coarser voxels that stand in for it, whose averages hold far less
// noise: the pictures agree.
TEST(DefaultRanges, AVolumeDrawnThroughTheCacheTakesTheDefaultsOfItsImport) {
    const ScratchFolder scratch;
    writeNoisyRaw(scratch.path() / "noisy.raw", 72, 4);
    const ProgramRun converted = runBrickvis(
        quietly({"convert", "noisy.raw", "--size", "72x48x48", "--type", "u16", "noisy.datavolume.brk"}),
        scratch.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<std::string> render = {"render", "noisy.datavolume.brk", "--size", "96x64", "--overlays", "none",
                                             "--quiet"};
    std::vector<std::string> whole = render, paged = render;
    whole.insert(whole.end(), {"-o", "whole.png"});
    paged.insert(paged.end(), {"--dense-memory", "1M", "-o", "paged.png"});
    ASSERT_EQ(runBrickvis(whole, scratch.path()).status, 0);
    ASSERT_EQ(runBrickvis(paged, scratch.path()).status, 0);
    ASSERT_TRUE(fs::exists(scratch.path() / "noisy.datavolume.brk.index")) << "the volume was not drawn paged";
    const PictureDifference d =
        differenceOf(readPicture(scratch.path() / "paged.png"), readPicture(scratch.path() / "whole.png"));
    std::printf("mean difference %.2f, 99th percentile %d\n", d.mean, d.percentile99);
    EXPECT_LE(d.mean, 2.0);
    EXPECT_LE(d.percentile99, 16);
}

}  // namespace
