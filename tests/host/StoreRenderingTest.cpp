// OME-Zarr stores drawn through the cache of bricks by render: against the
// same voxels drawn from the dense textures of the pair converted from the
// store, in a cache too small for the view, and with chunks that cannot be
// read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "StoreFiles.h"
#include "store/StoreWriter.h"

namespace fs = std::filesystem;

namespace {

// A value in 0..1 at voxel (x, y, z): a shell around a ramp inside a
// faint background that shows nowhere, so that every brick holds voxels
// (the occupied box, and so the trackball's ring, is the whole grid).
using VoxelShape = std::function<double(int x, int y, int z)>;

double shellAndRamp(int x, int y, int z) {
    const double r = std::sqrt((x - 28.0) * (x - 28.0) + (y - 24.0) * (y - 24.0) + (z - 20.0) * (z - 20.0));
    const double shell = std::max(0.0, 0.8 - std::abs(r - 14.0) * 0.12);
    const double ramp = r < 14.0 ? 0.3 * x / 56.0 : 0.0;
    if (x == 0 && y == 0 && z == 0) return 0.0;
    return std::max(0.04, std::min(1.0, shell + ramp));
}

// The store's voxels of a type, from values in 0..1: the integers over
// their range, floats over -200..800.
template <typename T>
std::vector<T> voxelsOf(const VoxelShape& shape, int width, int height, int depth) {
    std::vector<T> voxels;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double v = shape(x, y, z);
                if constexpr (std::is_floating_point_v<T>)
                    voxels.push_back(T(v * 1000.0 - 200.0));
                else
                    voxels.push_back(T(std::lround(v * double(std::numeric_limits<T>::max()))));
            }
    return voxels;
}

struct StoreVolume {
    store::DataType type;
    int width, height, depth;
    VoxelShape shape = shellAndRamp;
};

// The volume written as a store by our writer: chunks of 16^3, z twice as
// far apart as x and y, the window the data's range.
void writeStore(const fs::path& path, const StoreVolume& volume) {
    store::StoreImage image;
    image.shape = {1, 1, std::uint64_t(volume.depth), std::uint64_t(volume.height), std::uint64_t(volume.width)};
    image.type = volume.type;
    image.scale = {1, 1, 2, 1, 1};
    store::StoreOptions options;
    options.chunks = {16, 16, 16};
    store::StoreWriter writer(path.string(), image, options);
    store::withWritableType(volume.type, [&](auto zero) {
        const auto voxels = voxelsOf<decltype(zero)>(volume.shape, volume.width, volume.height, volume.depth);
        writer.write(0, 0, 0, std::uint64_t(volume.depth), voxels.data());
    });
    writer.finish();
}

Picture render(const ScratchFolder& scratch, const std::string& volume, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"render", volume, "--size", "200x150", "--opacity", "0.1:0.6", "-o", "out.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = runBrickvis(quietly(args), scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return readPicture(scratch.path() / "out.png");
}

void expectTheSamePicture(const Picture& a, const Picture& b) {
    const PictureDifference d = differenceOf(a, b);
    EXPECT_LE(d.mean, 2.0);
    EXPECT_LE(d.percentile99, 16);
}

}  // namespace

// Every type through the store's window as convert reads it, in every mode:
// the cache's bricks at their own precision give the picture of the pair's
// w in dense textures, placed with the store's spacing.
TEST(StoreRendering, AStoreDrawnThroughTheCacheLooksAsItsPairDrawnDense) {
    struct Case {
        store::DataType type;
        const char* mode;
    };
    for (const Case& c : {Case{store::DataType::U8, "composite"}, Case{store::DataType::U8, "mip"},
                          Case{store::DataType::U8, "iso:0.5"}, Case{store::DataType::U16, "composite"},
                          Case{store::DataType::F32, "composite"}}) {
        SCOPED_TRACE(std::string(store::dataTypeName(c.type)) + " " + c.mode);
        const ScratchFolder scratch;
        writeStore(scratch.path() / "v.ome.zarr", {c.type, 56, 48, 40});
        ASSERT_EQ(runBrickvis(quietly({"convert", "v.ome.zarr", "v.datavolume.brk"}), scratch.path()).status, 0);
        const Picture paged = render(scratch, "v.ome.zarr", {"--mode", c.mode});
        const Picture dense = render(scratch, "v.datavolume.brk", {"--mode", c.mode});
        expectTheSamePicture(paged, dense);
    }
}

// A threshold over a store selects in w, through the store's window, as
// over the pair converted from it: the selection drawn through the cache,
// 80 voxels wide and so standing in at half its resolution, where the
// averages blur the shell's thin band of selected values, is the one the
// pair's import draws.
TEST(StoreRendering, AThresholdOverAStoreSelectsThroughItsWindow) {
    for (store::DataType type : {store::DataType::U16, store::DataType::F32}) {
        SCOPED_TRACE(store::dataTypeName(type));
        const ScratchFolder scratch;
        writeStore(scratch.path() / "v.ome.zarr", {type, 80, 48, 40});
        ASSERT_EQ(runBrickvis(quietly({"convert", "v.ome.zarr", "v.datavolume.brk"}), scratch.path()).status, 0);
        const std::vector<std::string> selected = {"--select", "threshold:0.75:0.8", "--overlays", "none"};
        const Picture paged = render(scratch, "v.ome.zarr", selected);
        const Picture dense = render(scratch, "v.datavolume.brk", selected);
        EXPECT_GT(differenceOf(dense, render(scratch, "v.datavolume.brk", {"--overlays", "none"})).percentile99, 16);
        expectTheSamePicture(paged, dense);
    }
}

namespace {

// The least cache memory render takes for a store: what its refusal of 1K names.
std::uint64_t leastCacheMemory(const ScratchFolder& scratch, const std::string& volume) {
    const ProgramRun run = runBrickvis(quietly({"render", volume, "--cache-memory", "1K", "-o", "out.png"}),
                                       scratch.path());
    const std::string prefix = "brickvis: a cache of bricks needs at least ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    char* unit = nullptr;
    const double value = std::strtod(run.err.c_str() + prefix.size(), &unit);
    const double scale = unit[1] == 'G' ? 1e9 : unit[1] == 'M' ? 1e6 : unit[1] == 'K' ? 1e3 : 1.0;
    return std::uint64_t(value * scale * 1.01);
}

}  // namespace

// Room for a few bricks beyond the least: the view needs more, so some are
// drawn a level coarser while others load, and the picture still completes
// close to the one with room for all.
TEST(StoreRendering, ACacheTooSmallForTheViewStillGivesThePicture) {
    const ScratchFolder scratch;
    writeStore(scratch.path() / "v.ome.zarr", {store::DataType::U8, 56, 48, 40});
    const std::uint64_t brickBytes = 34 * 34 * 34;
    const std::uint64_t small = leastCacheMemory(scratch, "v.ome.zarr") + 2 * brickBytes;
    const Picture roomy = render(scratch, "v.ome.zarr", {"--cache-memory", "64M"});
    const Picture tight = render(scratch, "v.ome.zarr", {"--cache-memory", std::to_string(small)});
    expectTheSamePicture(tight, roomy);
}

// A chunk that the cache's workers read while drawing (the coarse stand-in
// does not read it) is cut short or is not what its codec wrote: render
// stops with one line naming the chunk and writes no picture.
TEST(StoreRendering, AChunkThatCannotBeReadWhileDrawingStopsRenderInOneLine) {
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Damage damages[] = {
        {"cut short", [](const fs::path& chunk) { fs::resize_file(chunk, fs::file_size(chunk) / 2); }},
        {"not blosc", [](const fs::path& chunk) { writeFile(chunk, std::string(40, 'x')); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const ScratchFolder scratch;
        // 96 voxels across: the stand-in is level 1, and level 0 is read by the cache alone.
        writeStore(scratch.path() / "v.ome.zarr", {store::DataType::U8, 96, 40, 40, [](int x, int y, int z) {
                                                       return x + y + z == 0 ? 0.0 : 0.8;
                                                   }});
        const fs::path chunk = scratch.path() / "v.ome.zarr/0/1/1/2";
        ASSERT_TRUE(fs::is_regular_file(chunk));
        damage.apply(chunk);
        const ProgramRun run = runBrickvis(quietly({"render", "v.ome.zarr", "--size", "200x150", "-o", "out.png"}),
                                           scratch.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("brickvis: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("v.ome.zarr/0/1/1/2"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
    }
}

// A chunk that convert wrote empty, rewritten bright by another Zarr writer
// after the ranges were written: render draws it, as the pair converted from
// the rewritten store shows it, instead of skipping it as empty.
TEST(StoreRendering, AChunkRewrittenByAnotherWriterIsDrawn) {
    const ScratchFolder scratch;
    // Empty but for chunks x 0, so the bricks from x 32 on hold zeros alone;
    // the window is the whole type, as for the rewritten chunk.
    writeStore(scratch.path() / "v.ome.zarr",
               {store::DataType::U8, 96, 40, 40, [](int x, int, int) { return x < 16 ? 1.0 : 0.0; }});
    const std::vector<std::string> figure = {"--overlays", "none"};
    const Picture before = render(scratch, "v.ome.zarr", figure);
    rewriteChunkWithLargestValues(scratch.path() / "v.ome.zarr/0", "1/1/4");
    const Picture after = render(scratch, "v.ome.zarr", figure);
    ASSERT_EQ(runBrickvis(quietly({"convert", "v.ome.zarr", "v.datavolume.brk"}), scratch.path()).status, 0);
    expectTheSamePicture(after, render(scratch, "v.datavolume.brk", figure));
    EXPECT_GT(differenceOf(after, before).percentile99, 16);
}

// A store of two channels is drawn one channel at a time, chosen as convert
// chooses it: without --channel it is refused in one line naming them, and
// a channel it has not is a usage error.
TEST(StoreRendering, AStoreOfSeveralChannelsIsDrawnOneChannelAtATime) {
    const ScratchFolder scratch;
    store::StoreImage image;
    image.axes = "czyx";
    image.shape = {1, 2, 8, 12, 16};
    store::StoreWriter writer((scratch.path() / "v.ome.zarr").string(), image);
    for (std::uint64_t c = 0; c < 2; ++c) {
        const std::vector<std::uint8_t> voxels = voxelsOf<std::uint8_t>(shellAndRamp, 16, 12, 8);
        writer.write(0, c, 0, 8, voxels.data());
    }
    writer.finish();
    struct Case {
        std::vector<std::string> choice;
        int status;
        std::string err;
    };
    for (const Case& c : {Case{{}, 1, "brickvis: v.ome.zarr holds 2 channels (0 to 1) of 16x12x8 u8 voxels: choose "
                                       "one with --channel C\n"},
                          Case{{"--channel", "2"}, 2, "brickvis: --channel 2 is not in v.ome.zarr, which holds 2 "
                                                      "channels (0 to 1)\n"},
                          Case{{"--channel", "1"}, 0, ""}}) {
        std::vector<std::string> args = {"render", "v.ome.zarr", "--size", "64x48", "-o", "out.png"};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        const ProgramRun run = runBrickvis(quietly(args), scratch.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(fs::exists(scratch.path() / "out.png"), c.status == 0);
    }
}
