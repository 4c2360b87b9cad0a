#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "drawing/PagedStandIn.h"
#include "drawing/SessionDrawing.h"
#include "hosting/HostSession.h"
#include "scene/FigureOverlays.h"
#include "scene/SceneRenderer.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// A width x height x depth data volume pair of w = 0.5 at the scale given,
// written through the exporter.
void writeUniformPair(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                      const Vector& scale) {
    HostSession session;
    ScalarField field(width, height, depth);
    for (float& value : field.values) value = 0.5f;
    loadField(session.environment(), field, scale);
    session.exportVolume(path);
}

void writeUniformPair(const std::string& path, std::uint32_t edge, const Vector& scale) {
    writeUniformPair(path, edge, edge, edge, scale);
}

// render of the pair in the picture size with the volume transparent (its
// w of 0.5 below the opacity ramp), so that only what is drawn over it shows.
std::vector<std::string> renderOf(const std::string& pair, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", pair, "-o", "out.png", "--size",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "--opacity", "0.9:1"};
    args.insert(args.end(), options.begin(), options.end());
    return quietly(args);
}

bool isBackground(const unsigned char* p) {
    return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
}

std::size_t foregroundPixels(const Picture& picture) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) count += !isBackground(picture.at(int(x), int(y)));
    return count;
}

// The longest run of white pixels along a row, where it ends and in which row.
struct WhiteRun {
    int length = 0;
    int end = 0;
    int row = 0;
};

WhiteRun longestWhiteRun(const Picture& picture) {
    WhiteRun longest;
    for (int y = 0; y < int(picture.height); ++y) {
        int length = 0;
        for (int x = 0; x < int(picture.width); ++x) {
            const unsigned char* p = picture.at(x, y);
            length = p[0] == 255 && p[1] == 255 && p[2] == 255 ? length + 1 : 0;
            if (length > longest.length) longest = {length, x, y};
        }
    }
    return longest;
}

// The camera's pixels per physical unit at the volume's centre: the
// volume is drawn with its largest edge of voxels as one unit of the
// world, so a physical unit is 1/edge of it, seen at the eye's distance
// from the centre through the projection's horizontal scale.
double cameraPixelsPerUnit(const std::string& pair, std::uint32_t edge) {
    HostSession session;
    session.importVolumeToDraw(pair);
    resizeView(session, kWidth, kHeight);
    Environment& environment = session.environment();
    const Vector centre = (environment.modelview() * environment.dataVolumeMatrix())
                              .transformPoint(Vector(edge / 2.0, edge / 2.0, edge / 2.0));
    return environment.projection()[0] / edge / -centre.z * kWidth / 2.0;
}

// The box of the pixels in the measured line's yellow: its ends, and the
// label's digits between them.
struct PixelBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

PixelBox yellowBox(const Picture& picture) {
    PixelBox box;
    for (int y = 0; y < int(picture.height); ++y)
        for (int x = 0; x < int(picture.width); ++x) {
            const unsigned char* p = picture.at(x, y);
            if (p[0] != 255 || p[1] != 230 || p[2] != 51) continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
        }
    return box;
}

// Where a point in voxel coordinates is drawn, in pixels of the picture from the top left.
Vector pixelOf(const std::string& pair, const Vector& point) {
    HostSession session;
    session.importVolumeToDraw(pair);
    resizeView(session, kWidth, kHeight);
    Environment& environment = session.environment();
    const Vector ndc = (environment.projection() * environment.modelview() * environment.dataVolumeMatrix())
                           .transformPoint(point);
    return {(ndc.x + 1.0) / 2.0 * kWidth, (1.0 - ndc.y) / 2.0 * kHeight, 0.0};
}

}  // namespace

// Without the frame's overlays a transparent volume leaves nothing but the
// background: no ring, no outline.
TEST(HostFigure, OverlaysNoneLeavesOutTheRingAndOutlines) {
    const ScratchFolder scratch;
    writeUniformPair(scratch / "v.datavolume.brk", 16, Vector(1, 1, 1));
    struct Case {
        std::vector<std::string> options;
        bool anyForeground;
    };
    const Case cases[] = {{{}, true}, {{"--overlays", "all"}, true}, {{"--overlays", "none"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
        const ProgramRun run = runBrickvis(renderOf("v.datavolume.brk", c.options), scratch.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(foregroundPixels(readPicture(scratch.path() / "out.png")) > 0, c.anyForeground);
    }
}

// The bar is the longest of 1, 2 or 5 times a power of ten that spans at
// most a fifth of the picture's width; none without a finite scale.
TEST(HostFigure, ScaleBarTakesTheLongestRoundLengthThatFits) {
    struct Case {
        double pixelsPerUnit;
        std::uint32_t width;
        double length;
    };
    const Case cases[] = {
        {10, 100, 2},      {10, 99, 1},        {10, 249, 2},     {10, 250, 5},   {3, 800, 50},
        {0.01, 500, 10000}, {1000, 100, 0.02}, {4e6, 100, 5e-6}, {10, 1000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelsPerUnit) + " per unit, " + std::to_string(c.width) + " wide");
        const std::optional<ScaleBar> bar = scaleBarFor(c.pixelsPerUnit, c.width);
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->length, c.length);
        EXPECT_DOUBLE_EQ(bar->pixels, c.length * c.pixelsPerUnit);
    }
    for (double none : {0.0, -1.0, double(INFINITY), double(NAN)}) EXPECT_FALSE(scaleBarFor(none, 100)) << none;
}

// A length is written in the fewest digits of a float with the unit's word.
TEST(HostFigure, LengthsAreWrittenWithTheirUnit) {
    const auto spacing = [](const Vector& step, const std::string& unit) {
        VoxelSpacing s;
        s.step = step;
        s.unit = unit;
        return s;
    };
    struct Case {
        double length;
        VoxelSpacing spacing;
        std::string text;
    };
    const Case cases[] = {
        {1, spacing(Vector(1, 1, 1), ""), "1 voxel"},
        {2, spacing(Vector(1, 1, 1), ""), "2 voxels"},
        {1, spacing(Vector(0.5, 0.5, 1), ""), "1 unit"},
        {0.1, spacing(Vector(0.5, 0.5, 1), ""), "0.1 units"},
        {1, spacing(Vector(0.5, 0.5, 1), "mm"), "1 mm"},
        {26.846787, spacing(Vector(0.5, 0.5, 0.5), "\u00b5m"), "26.846787 \u00b5m"},
        {1, spacing(Vector(4, 4, 4), "voxels"), "1 voxel"},
        {5e-6, spacing(Vector(1, 1, 1), "m"), "5e-06 m"},
    };
    for (const Case& c : cases) EXPECT_EQ(lengthText(c.length, c.spacing), c.text);
}

// The scale bar's label is a round length; the bar spans that length
// through the camera at the volume's centre, in the lower right corner.
TEST(HostFigure, ScaleBarSpansItsLabelsLength) {
    const ScratchFolder scratch;
    struct Case {
        std::uint32_t edge;
        Vector scale;
        std::string label;
        double length;
        double nextRoundLength;
    };
    // The picture is 320 wide: the bar is the longest round length within 64 pixels.
    const Case cases[] = {
        {32, Vector(0.5, 0.5, 0.5), "10 units", 10, 20},
        {32, Vector(1, 1, 1), "10 voxels", 10, 20},
        {16, Vector(0.5, 0.5, 2), "5 units", 5, 10},
        {8, Vector(0.5, 0.5, 0.5), "2 units", 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " over " + std::to_string(c.edge));
        const std::string pair = scratch / "v.datavolume.brk";
        writeUniformPair(pair, c.edge, c.scale);
        const ProgramRun run = runBrickvis(renderOf(pair, {"--overlays", "none", "--scale-bar"}), scratch.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "scale bar: " + c.label + "\nwrote out.png\n");
        const double pixelsPerUnit = cameraPixelsPerUnit(pair, c.edge);
        EXPECT_LE(c.length * pixelsPerUnit, kWidth / 5.0);
        EXPECT_GT(c.nextRoundLength * pixelsPerUnit, kWidth / 5.0);
        const WhiteRun bar = longestWhiteRun(readPicture(scratch.path() / "out.png"));
        EXPECT_NEAR(bar.length, c.length * pixelsPerUnit, 1.0);
        EXPECT_GT(bar.end, int(kWidth) * 3 / 4);
        EXPECT_GT(bar.row, int(kHeight) * 3 / 4);
    }
}

// The measured length is the physical distance between the voxels'
// centres, printed exactly; the line's ends lie on those centres.
TEST(HostFigure, MeasureGivesThePhysicalDistanceBetweenVoxelCentres) {
    const ScratchFolder scratch;
    struct Case {
        Vector scale;
        std::string voxels;
        std::string length;
    };
    const Case cases[] = {
        {Vector(0.5, 0.5, 0.5), "0,0,0:3,4,0", "2.5 units"},
        {Vector(1, 1, 1), "0,0,0:3,4,0", "5 voxels"},
        {Vector(1, 1, 1), "15,0,0:15,0,15", "15 voxels"},
        // Each axis has its own spacing: 1.5 along y and 2 along z.
        {Vector(0.5, 0.5, 2), "1,1,1:1,4,2", "2.5 units"},
        {Vector(0.5, 0.5, 2), "2,2,2:2,2,2", "0 units"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voxels + " " + c.length);
        writeUniformPair(scratch / "v.datavolume.brk", 16, c.scale);
        const ProgramRun run =
            runBrickvis(renderOf("v.datavolume.brk", {"--overlays", "none", "--measure", c.voxels}), scratch.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "measured: " + c.length + "\nwrote out.png\n");
    }
    // The ends are marked in the line's yellow at the voxels' centres.
    const ProgramRun run =
        runBrickvis(renderOf("v.datavolume.brk", {"--overlays", "none", "--measure", "1,1,1:12,9,4"}), scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = readPicture(scratch.path() / "out.png");
    for (const Vector& voxel : {Vector(1, 1, 1), Vector(12, 9, 4)}) {
        const Vector pixel = pixelOf(scratch / "v.datavolume.brk", voxel + Vector(0.5, 0.5, 0.5));
        const unsigned char* p = picture.at(int(pixel.x), int(pixel.y));
        EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{255, 230, 51})) << pixel.x << ", " << pixel.y;
    }
}

// A synthetic volume is drawn from a stand-in of a coarser level (64^3 for
// 128^3), placed as a pair of its size would be: its lengths are in the
// volume's own voxels, two of them to each of the stand-in's, and --measure
// names its own voxels too, as far as its last (past the stand-in's).
TEST(HostFigure, LengthsOfASyntheticVolumeAreInItsOwnVoxels) {
    const ScratchFolder scratch;
    const ProgramRun run = runBrickvis(
        renderOf("synthetic:128", {"--overlays", "none", "--scale-bar", "--measure", "0,0,0:3,4,0"}), scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "scale bar: 50 voxels\nmeasured: 5 voxels\nwrote out.png\n");
    const std::string pair = scratch / "v.datavolume.brk";
    writeUniformPair(pair, 64, Vector(1, 1, 1));
    const double pixelsPerVoxel = cameraPixelsPerUnit(pair, 64) / 2;
    EXPECT_LE(50 * pixelsPerVoxel, kWidth / 5.0);
    EXPECT_GT(100 * pixelsPerVoxel, kWidth / 5.0);
    EXPECT_NEAR(longestWhiteRun(readPicture(scratch.path() / "out.png")).length, 50 * pixelsPerVoxel, 1.0);
    const ProgramRun last =
        runBrickvis(renderOf("synthetic:128", {"--overlays", "none", "--measure", "127,0,0:127,0,100"}), scratch.path());
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(last.out, "measured: 100 voxels\nwrote out.png\n");
}

// A pair drawn through the cache of its bricks is measured in its own
// voxels, as its clip is, however coarse its stand-in (33 x 2 x 2 voxels
// for 130 x 6 x 6, none spanning a whole number of them along x): the
// lengths read as drawn dense and the line lies where it does there.
TEST(HostFigure, APairDrawnThroughTheCacheMeasuresAsDrawnDense) {
    const ScratchFolder scratch;
    writeUniformPair(scratch / "long.datavolume.brk", 130, 6, 6, Vector(0.5, 1, 2));
    const std::vector<std::string> figure = {"--overlays", "none", "--scale-bar", "--measure", "3,1,0:126,4,5"};
    const ProgramRun dense = runBrickvis(renderOf("long.datavolume.brk", figure), scratch.path());
    ASSERT_EQ(dense.status, 0) << dense.err;
    const PixelBox denseLine = yellowBox(readPicture(scratch.path() / "out.png"));
    std::vector<std::string> throughTheCache = figure;
    throughTheCache.insert(throughTheCache.end(), {"--dense-memory", "1"});
    const ProgramRun paged = runBrickvis(renderOf("long.datavolume.brk", throughTheCache), scratch.path());
    ASSERT_EQ(paged.status, 0) << paged.err;
    ASSERT_TRUE(fs::exists(scratch.path() / "long.datavolume.brk.index"));
    const PixelBox pagedLine = yellowBox(readPicture(scratch.path() / "out.png"));
    // sqrt(61.5^2 + 3^2 + 10^2)
    EXPECT_EQ(dense.out, "scale bar: 50 units\nmeasured: 62.3798846 units\nwrote out.png\n");
    EXPECT_EQ(paged.out, dense.out);
    ASSERT_GE(denseLine.right, 0);
    EXPECT_NEAR(pagedLine.left, denseLine.left, 1);
    EXPECT_NEAR(pagedLine.top, denseLine.top, 1);
    EXPECT_NEAR(pagedLine.right, denseLine.right, 1);
    EXPECT_NEAR(pagedLine.bottom, denseLine.bottom, 1);
}

// Measured voxels outside the data are a usage error, before a picture is
// written: outside the volume's own voxels for one drawn through the cache.
TEST(HostFigure, RefusesMeasuresOutsideTheData) {
    const ScratchFolder scratch;
    writeUniformPair(scratch / "v.datavolume.brk", 16, Vector(1, 1, 1));
    struct Case {
        const char* volume;
        const char* voxels;
        const char* outside;
    };
    const Case cases[] = {{"v.datavolume.brk", "0,0,0:16,0,0", "16,0,0 lies outside the data, 16 x 16 x 16 voxels"},
                          {"v.datavolume.brk", "0,0,99:1,1,1", "0,0,99 lies outside the data, 16 x 16 x 16 voxels"},
                          {"synthetic:128", "0,0,0:128,0,0", "128,0,0 lies outside the data, 128 x 128 x 128 voxels"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voxels);
        const ProgramRun run = runBrickvis(renderOf(c.volume, {"--measure", c.voxels}), scratch.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("brickvis: --measure: voxel ") + c.outside + "\n");
        EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
    }
}

// Each axis of the triad, in its colour, points where the volume's axis
// runs in the picture: x, y and z through the camera from above and to the right.
TEST(HostFigure, AxesPointWhereTheVolumesAxesRun) {
    const ScratchFolder scratch;
    const std::string pair = scratch / "v.datavolume.brk";
    writeUniformPair(pair, 16, Vector(1, 1, 1));
    const ProgramRun run =
        runBrickvis(renderOf("v.datavolume.brk", {"--overlays", "none", "--axes"}),
                    scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = readPicture(scratch.path() / "out.png");
    // The triad's centre stands 52 pixels from the lower left corner.
    const double centreX = 52, centreY = kHeight - 52;
    struct Axis {
        const char* name;
        std::vector<int> colour;
        Vector end;
    };
    const Axis axes[] = {{"x", {255, 89, 76}, Vector(16, 8, 8)},
                         {"y", {102, 230, 102}, Vector(8, 16, 8)},
                         {"z", {115, 153, 255}, Vector(8, 8, 16)}};
    for (const Axis& axis : axes) {
        SCOPED_TRACE(axis.name);
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                const unsigned char* p = picture.at(x, y);
                if (std::vector<int>(p, p + 3) != axis.colour) continue;
                sx += x - centreX;
                sy += y - centreY;
                ++n;
            }
        ASSERT_GT(n, 10);
        const Vector from = pixelOf(pair, Vector(8, 8, 8)), to = pixelOf(pair, axis.end);
        const double drawn = std::atan2(sy / n, sx / n), runs = std::atan2(to.y - from.y, to.x - from.x);
        EXPECT_NEAR(std::remainder(drawn - runs, 2 * M_PI), 0.0, 0.15);
    }
}

// The triad's letters are the directions the axes run towards where what
// is drawn knows them: a store of a file in LPS space; x, y and z for a
// store of a file that names no space, a pair and a synthetic volume. The
// letters are all that changes in the picture.
TEST(HostFigure, AxesAreLetteredWithTheDirectionsAStoreNames) {
    const ScratchFolder scratch;
    const std::string header = "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 2 2 2\n";
    const std::string voxels = "encoding: text\n\n0 1 2 3 4 5 6 7\n";
    writeFile(scratch / "lps.nrrd",
              header + "space: left-posterior-superior\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n" + voxels);
    writeFile(scratch / "plain.nrrd", header + voxels);
    for (const char* name : {"lps", "plain"})
        ASSERT_EQ(runBrickvis(quietly({"convert", std::string(name) + ".nrrd", std::string(name) + ".ome.zarr"}),
                              scratch.path())
                      .status,
                  0);
    ASSERT_EQ(runBrickvis(quietly({"convert", "lps.nrrd", "lps.datavolume.brk"}), scratch.path()).status, 0);
    struct Case {
        std::string volume;
        std::array<std::string, 3> letters;
    };
    const Case cases[] = {{scratch / "lps.ome.zarr", {"L", "P", "S"}},
                          {scratch / "plain.ome.zarr", {"x", "y", "z"}},
                          {scratch / "lps.datavolume.brk", {"x", "y", "z"}},
                          {"synthetic:64", {"x", "y", "z"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        DrawingRequest request;
        request.volume = c.volume;
        EXPECT_EQ(axisLettersFor(request), c.letters);
    }
    Picture pictures[2];
    for (int i = 0; i < 2; ++i) {
        const ProgramRun run = runBrickvis(renderOf(i == 0 ? "lps.ome.zarr" : "plain.ome.zarr",
                                                    {"--overlays", "none", "--axes", "--window", "100:200"}),
                                           scratch.path());
        ASSERT_EQ(run.status, 0) << run.err;
        pictures[i] = readPicture(scratch.path() / "out.png");
    }
    std::size_t changed = 0, outsideTheTriad = 0;
    for (int y = 0; y < int(kHeight); ++y)
        for (int x = 0; x < int(kWidth); ++x) {
            if (std::equal(pictures[0].at(x, y), pictures[0].at(x, y) + 3, pictures[1].at(x, y))) continue;
            ++changed;
            outsideTheTriad += x > 110 || y < int(kHeight) - 110;
        }
    EXPECT_GT(changed, 10u);
    EXPECT_EQ(outsideTheTriad, 0u);
}
