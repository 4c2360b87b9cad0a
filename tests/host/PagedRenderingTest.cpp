#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "drawing/SessionDrawing.h"
#include "gl/HeadlessContext.h"
#include "hosting/HostSession.h"
#include "paging/DenseSource.h"
#include "voxels/Phantom.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

// A render of a synthetic volume with a ramp that shows its filaments and blobs.
Picture renderSynthetic(const ScratchFolder& scratch, const std::string& name, const std::vector<std::string>& extra,
                        const std::string& png) {
    std::vector<std::string> args = {"render", name, "--size", "200x150", "--opacity", "0.2:0.8", "-o", png};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = runBrickvis(quietly(args), scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return readPicture(scratch.path() / png);
}

bool showsSomething(const Picture& picture) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) lit += picture.rgba[i] > 60 || picture.rgba[i + 2] > 60;
    return lit > 100;
}

}  // namespace

// The bricks are made from the seed and the rays start at fixed offsets per
// pixel: two runs draw the same bytes in every mode, whichever thread loaded
// which brick; another seed draws another volume. The cache's memory is
// given: by default it is a share of what the machine has free, and a cache
// with less room draws some bricks a level coarser.
TEST(PagedRendering, ASyntheticVolumeDrawsTheSamePictureOnEveryRun) {
    const ScratchFolder scratch;
    for (const char* mode : {"composite", "mip", "iso:0.5"}) {
        SCOPED_TRACE(mode);
        const std::vector<std::string> options = {"--mode", mode, "--cache-memory", "256M"};
        const Picture first = renderSynthetic(scratch, "synthetic:4096:7", options, "first.png");
        const Picture second = renderSynthetic(scratch, "synthetic:4096:7", options, "second.png");
        EXPECT_TRUE(showsSomething(first));
        EXPECT_EQ(first.rgba, second.rgba);
        const Picture otherSeed = renderSynthetic(scratch, "synthetic:4096:8", options, "other.png");
        EXPECT_NE(first.rgba, otherSeed.rgba);
    }
}

// A cache too small for every brick the view asks for draws some of them a
// level coarser, and the picture still completes close to the one drawn
// with room for all.
TEST(PagedRendering, ACacheTooSmallForTheViewStillGivesThePicture) {
    const ScratchFolder scratch;
    // 16M holds a few dozen bricks, with their gradients, beside the read
    // buffers, which take at most an eighth of it.
    // The whole range of w in the colour map: the default window, the stand-in's,
    // stretches the noise, which a brick a level coarser draws otherwise.
    const Picture roomy = renderSynthetic(
        scratch, "synthetic:4096:7", {"--size", "320x240", "--cache-memory", "64M", "--window", "0:1"}, "roomy.png");
    const Picture small = renderSynthetic(
        scratch, "synthetic:4096:7", {"--size", "320x240", "--cache-memory", "16M", "--window", "0:1"}, "small.png");
    EXPECT_NE(small.rgba, roomy.rgba);
    const PictureDifference d = differenceOf(small, roomy);
    EXPECT_LE(d.mean, 2.0);
    EXPECT_LE(d.percentile99, 16);
}

// A volume of 65536 voxels along each axis is drawn to full detail within
// its cache's memory: the program's peak resident memory stays far below
// what the volume or even one level of it would take.
TEST(PagedRendering, AHugeSyntheticVolumeRendersInBoundedMemory) {
    const ScratchFolder scratch;
    const ProgramRun run = runBrickvis(
        {"render", "synthetic:65536", "--opacity", "0.2:0.8", "--cache-memory", "256M", "-o", "huge.png"}, scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(showsSomething(readPicture(scratch.path() / "huge.png")));
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    const long kilobytes = children.ru_maxrss;
    EXPECT_LT(kilobytes, 2L * 1024 * 1024);
}

namespace {

// The demo's phantom in a session with the ring's trackball's view, drawn
// dense or through a cache of its bricks made from the same values.
std::vector<unsigned char> phantomPicture(RenderMode mode, bool paged) {
    HeadlessContext context(320, 240);
    HostSession session;
    const ScalarField phantom = makePhantom(96);
    loadField(session.environment(), phantom, Vector(1, 1, 1));
    resizeView(session, 320, 240);
    SceneRenderer scene(session.environment());
    TransferFunction transfer;
    transfer.opacityLow = 0.1f;
    transfer.opacityHigh = 0.6f;
    transfer.mode = mode;
    transfer.isoLevel = 0.5f;
    scene.setTransferFunction(transfer);
    if (paged)
        scene.setPagedSource(std::make_shared<paging::DenseSource>(paging::Extent{96, 96, 96}, phantom.values),
                             std::uint64_t(64) << 20);
    drawSession(scene, session, Trackball::Data);
    while (!scene.complete()) {
        scene.loadBricks(std::chrono::steady_clock::time_point::max());
        drawSession(scene, session, Trackball::Data);
    }
    return context.readPixels();
}

}  // namespace

// A volume in memory drawn through the cache, all of it resident, gives the
// picture the dense textures give, in every mode.
TEST(PagedRendering, AVolumeDrawnThroughTheCacheLooksAsDrawnDense) {
    for (RenderMode mode : {RenderMode::Composite, RenderMode::MaximumIntensity, RenderMode::Isosurface}) {
        SCOPED_TRACE(int(mode));
        Picture dense{320, 240, phantomPicture(mode, false)};
        Picture paged{320, 240, phantomPicture(mode, true)};
        EXPECT_TRUE(showsSomething(dense));
        const PictureDifference d = differenceOf(paged, dense);
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.percentile99, 16);
    }
}

// A cache memory that cannot hold the cache's read buffers and two bricks
// is refused in one line, and no picture is written.
TEST(PagedRendering, RefusesACacheMemoryTooSmallForAnyCache) {
    const ScratchFolder scratch;
    const ProgramRun run =
        runBrickvis(quietly({"render", "synthetic:4096", "--cache-memory", "64K", "-o", "out.png"}), scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("brickvis: a cache of bricks needs at least ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(", but has 65.5 KB\n"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
}

namespace {

// A phantom (by default the one of 48^3 voxels) as a data volume pair with
// voxels twice as deep as wide, converted from a raw file of its values.
std::string writePhantomPair(const ScratchFolder& scratch, const ScalarField& phantom = makePhantom(48),
                             const std::string& name = "phantom") {
    std::ofstream(scratch / (name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(phantom.values.data()), std::streamsize(phantom.values.size() * 4));
    const std::string size =
        std::to_string(phantom.width) + "x" + std::to_string(phantom.height) + "x" + std::to_string(phantom.depth);
    const ProgramRun run = runBrickvis(quietly({"convert", name + ".raw", "--size", size, "--type", "f32", "--range",
                                                "0:1", "--scale", "1,1,2", name + ".datavolume.brk"}),
                                       scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return name + ".datavolume.brk";
}

// The pair drawn with the extra options; answers, when given, takes what
// the render printed on standard output.
Picture renderPair(const ScratchFolder& scratch, const std::string& pair, const std::vector<std::string>& extra,
                   std::string* answers = nullptr) {
    std::vector<std::string> args = {"render", pair, "--size", "240x180", "--opacity", "0.1:0.6",
                                     "--drag", "data:rotate:0,0:0.3,0.2", "-o", "pair.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = runBrickvis(quietly(args), scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    if (answers) *answers = run.out;
    return readPicture(scratch.path() / "pair.png");
}

}  // namespace

// A pair that does not fit within --dense-memory is drawn through the cache
// from the index of its records, made beside it on the first picture, with
// the pair's scale and placement: the picture of every mode is the one its
// import draws from dense textures.
TEST(PagedRendering, APairTooLargeToDrawWholeLooksAsDrawnDense) {
    const ScratchFolder scratch;
    const std::string pair = writePhantomPair(scratch);
    for (const char* mode : {"composite", "mip", "iso:0.5"}) {
        SCOPED_TRACE(mode);
        const Picture dense = renderPair(scratch, pair, {"--mode", mode});
        EXPECT_EQ(fs::exists(scratch.path() / (pair + ".index")), std::string(mode) != "composite");
        const Picture paged = renderPair(scratch, pair, {"--mode", mode, "--dense-memory", "1M"});
        EXPECT_TRUE(fs::exists(scratch.path() / (pair + ".index")));
        EXPECT_TRUE(showsSomething(dense));
        const PictureDifference d = differenceOf(paged, dense);
        std::printf("%s: mean difference %.2f, 99th percentile %d\n", mode, d.mean, d.percentile99);
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.percentile99, 16);
    }
}

namespace {

// A ball of 64^3 voxels, its surface a few voxels deep, off the centre so
// that the faces between its bricks of 32 cut its surface away from the
// middle, as a data volume pair.
std::string writeBallPair(const ScratchFolder& scratch) {
    ScalarField ball(64, 64, 64);
    for (std::uint32_t z = 0; z < 64; ++z)
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const double r = std::sqrt(std::pow(x + 0.5 - 30, 2) + std::pow(y + 0.5 - 34, 2) + std::pow(z + 0.5 - 31, 2));
                ball.values[ball.index(x, y, z)] = float(std::clamp((24 - r) / 3, 0.0, 1.0));
            }
    std::ofstream(scratch / "ball.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(ball.values.data()), std::streamsize(ball.values.size() * 4));
    const ProgramRun run = runBrickvis(
        quietly({"convert", "ball.raw", "--size", "64x64x64", "--type", "f32", "--range", "0:1", "ball.datavolume.brk"}),
        scratch.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return "ball.datavolume.brk";
}

}  // namespace

// Rays that pass from one brick into the next keep to their grid of
// samples and shade with the gradients the dense volume has: drawn through
// the cache, the faces between the bricks leave no line of brighter pixels
// where they cut an opaque surface. Every pixel stays close to the dense
// picture's, not only most of them.
TEST(PagedRendering, BrickFacesLeaveNoSeamOnASurface) {
    const ScratchFolder scratch;
    const std::string pair = writeBallPair(scratch);
    const Picture dense = renderPair(scratch, pair, {});
    const Picture paged = renderPair(scratch, pair, {"--dense-memory", "1M"});
    EXPECT_TRUE(showsSomething(dense));
    EXPECT_LE(differenceOf(paged, dense).largest, 16);
}

// The paged rays are clipped as the dense ones are: a pair drawn through
// the cache with a clip gives the picture its import draws, and the clip
// changes the picture.
TEST(PagedRendering, AClippedPairDrawnThroughTheCacheLooksAsDrawnDense) {
    const ScratchFolder scratch;
    const std::string pair = writePhantomPair(scratch);
    const std::vector<std::string> cases[] = {
        {"--mode", "composite", "--clip", "plane:0,0,-1,-20", "--clip", "plane:1,1,0,40"},
        {"--mode", "iso:0.5", "--clip", "plane:0,0,-1,-20"},
        {"--mode", "composite", "--clip", "box:0,0,0,47,47,23"},
    };
    for (const std::vector<std::string>& clipped : cases) {
        std::string options;
        for (const std::string& option : clipped) options += option + " ";
        SCOPED_TRACE(options);
        const Picture whole = renderPair(scratch, pair, {clipped[0], clipped[1]});
        const Picture dense = renderPair(scratch, pair, clipped);
        std::vector<std::string> throughTheCache = clipped;
        throughTheCache.insert(throughTheCache.end(), {"--dense-memory", "1M"});
        const Picture paged = renderPair(scratch, pair, throughTheCache);
        EXPECT_TRUE(showsSomething(dense));
        // More than the one pixel in a hundred the cache may draw otherwise changes.
        EXPECT_GT(differenceOf(dense, whole).percentile99, 16);
        const PictureDifference d = differenceOf(paged, dense);
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.percentile99, 16);
    }
}

// A selection made by a rule over a pair drawn through the cache is drawn
// at the level of detail the data is drawn at, not at its stand-in's: the
// picture is the one its import draws, the selection where a drag of its
// own moves it and over an iso surface, its box given in the pair's voxels.
// The pair 72 voxels wide stands in at half its resolution, where the
// averages blur the ring's core and the box's faces fall between voxels;
// the one the stand-in holds whole selects the voxels its import selects,
// and says so. The overlays, which follow the stand-in's selection, are
// left out.
TEST(PagedRendering, ASelectionOverAPairDrawnThroughTheCacheLooksAsDrawnDense) {
    const ScratchFolder scratch;
    const std::string wide = writePhantomPair(scratch, makePhantomLayers(72, 12, 48), "wide");
    const std::string whole = writePhantomPair(scratch);
    const struct {
        const std::string& pair;
        std::string rule;
        std::vector<std::string> extra;
        bool sameAnswers;
    } cases[] = {
        {wide, "threshold:0.6:0.7", {}, false},
        {wide, "box:10,20,3,40,60,30", {}, false},
        {wide, "threshold:0.6:0.7", {"--drag", "selection:translate:0,0:0.3,0.2"}, false},
        {wide, "box:10,20,3,40,60,30", {"--mode", "iso:0.5"}, false},
        {whole, "threshold:0.6:0.7", {}, true},
        {whole, "box:5,10,3,30,40,20", {}, true},
    };
    for (const auto& c : cases) {
        std::string options = c.pair + " " + c.rule;
        for (const std::string& option : c.extra) options += " " + option;
        SCOPED_TRACE(options);
        std::vector<std::string> unselected = c.extra;
        unselected.insert(unselected.end(), {"--overlays", "none"});
        std::vector<std::string> dense = unselected;
        dense.insert(dense.end(), {"--select", c.rule});
        std::vector<std::string> paged = dense;
        paged.insert(paged.end(), {"--dense-memory", "1M"});
        std::string denseAnswers, pagedAnswers;
        const Picture withoutSelection = renderPair(scratch, c.pair, unselected);
        const Picture denseDrawn = renderPair(scratch, c.pair, dense, &denseAnswers);
        const Picture pagedDrawn = renderPair(scratch, c.pair, paged, &pagedAnswers);
        // The selection changes more than the one pixel in a hundred the cache may draw otherwise.
        EXPECT_GT(differenceOf(denseDrawn, withoutSelection).percentile99, 16);
        const PictureDifference d = differenceOf(pagedDrawn, denseDrawn);
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.percentile99, 16);
        if (c.sameAnswers) {
            EXPECT_EQ(pagedAnswers, denseAnswers);
        }
    }
}

// What a pair drawn through the cache cannot be drawn from ends the render
// with one line and no picture: a brick file that lacks records its header
// declares (checked as the importer checks it), a header whose size no
// index could cover in memory, or a selection pair.
TEST(PagedRendering, RefusesInOneLineWhatAPairDrawnThroughTheCacheCannotDraw) {
    const struct {
        const char* title;
        std::function<void(const ScratchFolder&)> damage;
        std::vector<std::string> extra;
        std::string line;
    } cases[] = {
        {"brick file cut inside a record",
         [](const ScratchFolder& s) { fs::resize_file(s / "phantom.datavolume.brk", 8204 * 10 + 12); }, {},
         "brickvis: Incomplete brick file: phantom.datavolume.brk (ends 12 bytes into record 11; its header "
         "declares 152 records)\n"},
        {"a size beyond any memory",
         [](const ScratchFolder& s) {
             std::ofstream(s / "phantom.datavolume.xml")
                 << "<volume>\n\t<blocks>152</blocks>\n\t<size x='4000000000' y='4000000000' z='4000000000'/>\n"
                    "</volume>\n";
         },
         {}, "brickvis: the index of phantom.datavolume.brk needs "},
        {"a selection pair", [](const ScratchFolder&) {}, {"--selection", "ball.selectionvolume.brk"},
         "brickvis: cannot draw the selection ball.selectionvolume.brk over phantom.datavolume.brk: a volume drawn "
         "through the cache of its bricks takes no selection pair (--select RULE selects in it)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScratchFolder scratch;
        const std::string pair = writePhantomPair(scratch);
        c.damage(scratch);
        std::vector<std::string> args = {"render", pair, "--dense-memory", "1M", "-o", "out.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = runBrickvis(quietly(args), scratch.path());
        EXPECT_EQ(run.status, 1);
        // The whole line, or its start where it names an amount of memory.
        EXPECT_EQ(run.err.substr(0, c.line.size()), c.line) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
    }
}
