#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "cli/DrawingRequest.h"
#include "gl/HeadlessContext.h"
#include "hosting/HostSession.h"
#include "drawing/SessionDrawing.h"
#include "scene/Attachment.h"
#include "scene/Camera.h"
#include "scene/DrawingModes.h"
#include "scene/VolumeTexels.h"
#include "voxels/Selection.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPicture = 64;

struct Rgb {
    int r, g, b;
};

Rgb rgbOf(std::uint32_t hex) { return {int(hex >> 16 & 0xff), int(hex >> 8 & 0xff), int(hex & 0xff)}; }
Rgb scaled(const Rgb& c, float s) { return {int(std::lround(c.r * s)), int(std::lround(c.g * s)), int(std::lround(c.b * s))}; }
const Rgb kBackgroundRgb = {kBackground[0], kBackground[1], kBackground[2]};

std::string text(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

::testing::AssertionResult near(const Rgb& actual, const Rgb& expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text(actual) << " is not within " << tolerance << " of " << text(expected);
}

// A field of w x h x d voxels whose value is f(x, y, z).
ScalarField fieldOf(std::uint32_t w, std::uint32_t h, std::uint32_t d,
                    const std::function<float(float, float, float)>& f) {
    ScalarField field(w, h, d);
    for (std::uint32_t z = 0; z < d; ++z)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) field.values[field.index(x, y, z)] = f(x + 0.5f, y + 0.5f, z + 0.5f);
    return field;
}

ScalarField uniformField(std::uint32_t w, std::uint32_t h, std::uint32_t d, float value) {
    return fieldOf(w, h, d, [=](float, float, float) { return value; });
}

// Distance of a voxel centre from the centre of a 16^3 volume.
float fromCentre(float x, float y, float z) { return std::sqrt((x - 8) * (x - 8) + (y - 8) * (y - 8) + (z - 8) * (z - 8)); }

// A 16^3 volume whose w falls off from 1 at the centre to 0 at 8 voxels from it.
ScalarField fallingFromTheCentre() {
    return fieldOf(16, 16, 16, [](float x, float y, float z) { return std::max(0.0f, 1.0f - fromCentre(x, y, z) / 8.0f); });
}

// A session drawing headless into a kPicture square through an orthographic
// camera that looks down -z: a volume of 16 voxels along x and y fills the
// central 32 x 32 pixels, each voxel column two by two pixels, and the
// slices are drawn across z, the nearest at the highest z.
class Scene {
public:
    Scene() : context_(kPicture, kPicture) {
        session_.resize(kPicture, kPicture);
        Environment& env = session_.environment();
        env.modelviewFactors[0] = Matrix::translation(Vector(0, 0, -3));
        Matrix orthographic;  // eye z from -1 to -5 onto the depth range
        orthographic[10] = -0.5f;
        orthographic[14] = -1.5f;
        env.projectionFactors[0] = orthographic;
    }

    Environment& environment() { return session_.environment(); }
    HostSession& session() { return session_; }

    // A new volume gets a new scene renderer; until then one renderer draws
    // every picture, its transfer function changed live as the viewer does.
    void load(const ScalarField& field) {
        renderer_.reset();
        loadField(session_.environment(), field, Vector(1, 1, 1));
    }

    // Turns the data volume about the viewing axis (z) or the vertical one (y).
    void turnAboutViewAxis(float degrees) { turn(0, 1, degrees); }
    void turnAboutVerticalAxis(float degrees) { turn(2, 0, degrees); }

    // A rotation in the plane of the two axes, from the first towards the second.
    void turn(int from, int to, float degrees) {
        const float a = degrees * float(M_PI) / 180.0f;
        Matrix turn;
        turn[from * 4 + from] = std::cos(a);
        turn[from * 4 + to] = std::sin(a);
        turn[to * 4 + from] = -std::sin(a);
        turn[to * 4 + to] = std::cos(a);
        Environment& env = session_.environment();
        env.dataVolumeMatrices[env.currentDataVolumeIndex] = turn;
    }

    // What of the volume the next pictures draw, as render's --clip values give it.
    void clip(const std::vector<std::string>& clips) {
        DrawingRequest request;
        std::vector<std::string> args;
        for (const std::string& clip : clips) args.insert(args.end(), {"--clip", clip});
        for (std::size_t i = 0; i < args.size(); ++i) parseDrawingOption(args, i, request, kClipOption);
        clipping_ = request.clipping;
    }

    void draw(const TransferFunction& transfer, bool interacting = false) {
        if (!renderer_) renderer_ = std::make_unique<SceneRenderer>(session_.environment());
        renderer_->setTransferFunction(transfer);
        renderer_->setClipping(clipping_);
        renderer_->setInteracting(interacting);
        drawSession(*renderer_, session_, Trackball::Data);
        pixels_ = context_.readPixels();
    }

    const std::vector<unsigned char>& pixels() const { return pixels_; }

    Rgb pixel(int x, int y) const {
        const unsigned char* p = &pixels_[(std::size_t(y) * kPicture + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // The pixel at the centre of voxel column (x, y) of a 16-voxel-wide volume (rows from the top down).
    Rgb column(int x, int y) const { return pixel(16 + 2 * x, kPicture - 1 - (16 + 2 * y)); }

private:
    HeadlessContext context_;
    HostSession session_;
    std::unique_ptr<SceneRenderer> renderer_;
    std::vector<unsigned char> pixels_;
    Clipping clipping_;
};

// Everything at or above w = 0 fully opaque: each pixel shows the nearest voxel.
TransferFunction opaque(const char* colormap, float windowLow = 0.0f, float windowHigh = 1.0f) {
    TransferFunction transfer;
    transfer.colormap = colormap;
    transfer.windowLow = windowLow;
    transfer.windowHigh = windowHigh;
    transfer.opacityLow = -1.0f;
    transfer.opacityHigh = 0.0f;
    return transfer;
}

// A voxel without a gradient (inside a uniform volume) takes half the light.
constexpr float kFlatShade = 0.5f;

// 128 / 255: a value the 8-bit texture holds exactly.
constexpr float kMiddle = 128.0f / 255.0f;

// White over every value, about 5 % opaque per voxel of w = kMiddle.
TransferFunction faintWhite() {
    TransferFunction transfer = opaque("grey", -1.0f, 0.0f);
    transfer.opacityLow = 0.4f;
    transfer.opacityHigh = 2.4f;
    return transfer;
}

// The opacity of that many voxels of w = kMiddle through faintWhite, and the
// red of the pixel they give over the background, uniform voxels taking half the light.
float faintWhiteOpacity(float voxels) { return 1.0f - std::pow(1.0f - (kMiddle - 0.4f) / 2.0f, voxels); }
int faintWhiteRed(float voxels) {
    const float opacity = faintWhiteOpacity(voxels);
    return int(std::lround(127.5f * opacity + kBackgroundRgb.r * (1 - opacity)));
}

}  // namespace

// The colour maps' ends and middle are their published colours: w below the
// window takes the first, above it the last.
TEST(HostRendering, ColourMapsGiveTheirPublishedColours) {
    struct Case {
        const char* colormap;
        float windowLow, windowHigh;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"grey", 0.6f, 0.9f, 0x000000},    {"grey", 0.1f, 0.2f, 0xffffff},    {"grey", 0.0f, 1.0f, 0x808080},
        {"viridis", 0.6f, 0.9f, 0x440154}, {"viridis", 0.0f, 1.0f, 0x21918c}, {"viridis", 0.1f, 0.2f, 0xfde725},
        {"magma", 0.6f, 0.9f, 0x000004},   {"magma", 0.1f, 0.2f, 0xfcfdbf},   {"inferno", 0.1f, 0.2f, 0xfcffa4},
        {"plasma", 0.6f, 0.9f, 0x0d0887},  {"plasma", 0.1f, 0.2f, 0xf0f921},  {"cividis", 0.6f, 0.9f, 0x00224e},
        {"cividis", 0.1f, 0.2f, 0xfee838},
    };
    Scene scene;
    scene.load(uniformField(16, 16, 16, kMiddle));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colormap) + " window " + std::to_string(c.windowLow) + ":" +
                     std::to_string(c.windowHigh));
        scene.draw(opaque(c.colormap, c.windowLow, c.windowHigh));
        EXPECT_TRUE(near(scene.column(8, 8), scaled(rgbOf(c.expected), kFlatShade), 2));
        EXPECT_TRUE(near(scene.column(4, 12), scaled(rgbOf(c.expected), kFlatShade), 2));
        // Outside the volume only the background shows.
        EXPECT_TRUE(near(scene.pixel(2, 2), kBackgroundRgb, 0));
    }
}

// One layer of w = 128/255 blends over the background with the opacity the
// ramp gives it: none at or below the low end, all at or above the high end.
TEST(HostRendering, OpacityRampSetsHowMuchOfTheVolumeShows) {
    struct Case {
        float low, high;
        float opacity;
    };
    const Case cases[] = {
        {0.6f, 0.9f, 0.0f}, {kMiddle, 0.9f, 0.0f}, {0.25f, 0.75f, (kMiddle - 0.25f) / 0.5f}, {0.0f, 1.0f, kMiddle},
        {0.1f, kMiddle, 1.0f}, {-1.0f, 0.0f, 1.0f},
    };
    Scene scene;
    scene.load(uniformField(16, 16, 1, kMiddle));
    const Rgb white = scaled({255, 255, 255}, kFlatShade);
    for (const Case& c : cases) {
        SCOPED_TRACE("opacity " + std::to_string(c.low) + ":" + std::to_string(c.high));
        TransferFunction transfer = opaque("grey", -1.0f, 0.0f);
        transfer.opacityLow = c.low;
        transfer.opacityHigh = c.high;
        scene.draw(transfer);
        const float a = c.opacity;
        const Rgb expected = {int(std::lround(white.r * a + kBackgroundRgb.r * (1 - a))),
                              int(std::lround(white.g * a + kBackgroundRgb.g * (1 - a))),
                              int(std::lround(white.b * a + kBackgroundRgb.b * (1 - a)))};
        EXPECT_TRUE(near(scene.column(8, 8), expected, 2));
    }
}

// While dragging, half as many samples are taken, each standing for two
// voxels: the volume looks as opaque as at rest.
TEST(HostRendering, OpacityStandsForTheDistanceBetweenSamples) {
    Scene scene;
    scene.load(uniformField(16, 16, 16, kMiddle));
    // 56 % over the 16 voxels of the volume.
    const TransferFunction transfer = faintWhite();
    scene.draw(transfer);
    const Rgb atRest = scene.column(8, 8);
    scene.draw(transfer, true);
    const Rgb dragging = scene.column(8, 8);
    const float through = faintWhiteOpacity(16.0f);
    // Uncorrected, the drag would show about 22 levels less.
    EXPECT_NEAR(atRest.r, faintWhiteRed(16.0f), 2);
    EXPECT_NEAR(dragging.r, atRest.r, 4);
    // Turned by 40 degrees, the ray through the centre crosses 16 / cos 40
    // voxels: about 10 levels more light than head-on.
    scene.turnAboutVerticalAxis(40);
    scene.draw(transfer);
    const float turned = faintWhiteOpacity(16.0f / std::cos(40.0f * float(M_PI) / 180.0f));
    const float moreLight = 127.5f * (turned - through) - kBackgroundRgb.r * (turned - through);
    EXPECT_NEAR(scene.column(8, 8).r - atRest.r, moreLight, 3);
}

// The light stays with the camera: however the ball is turned about the
// viewing axis, its brightest part faces the light at the upper right.
TEST(HostRendering, LightFollowsTheCamera) {
    Scene scene;
    scene.load(fieldOf(16, 16, 16, [](float x, float y, float z) { return fromCentre(x, y, z) < 6.0f ? 1.0f : 0.0f; }));
    for (float degrees : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        scene.turnAboutViewAxis(degrees);
        TransferFunction transfer = opaque("grey", -1.0f, 0.0f);
        transfer.opacityLow = 0.5f;
        transfer.opacityHigh = 0.6f;
        scene.draw(transfer);
        int brightestX = 0, brightestY = 0, brightest = -1;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (fromCentre(x + 0.5f, y + 0.5f, 8) < 5.0f && scene.column(x, y).r > brightest) {
                    brightest = scene.column(x, y).r;
                    brightestX = x;
                    brightestY = y;
                }
        EXPECT_GT(brightestX, 8);
        EXPECT_GT(brightestY, 8);
    }
}

// MIP shows the largest w along each ray: the ball at the centre through
// the medium around it, and the medium's own value beside the ball.
TEST(HostRendering, MaximumIntensityShowsTheLargestValueAlongEachRay) {
    Scene scene;
    scene.load(fieldOf(16, 16, 16, [](float x, float y, float z) { return fromCentre(x, y, z) < 2.5f ? 1.0f : 0.3f; }));
    TransferFunction transfer = opaque("grey");
    transfer.mode = RenderMode::MaximumIntensity;
    scene.draw(transfer);
    EXPECT_TRUE(near(scene.column(8, 8), {255, 255, 255}, 1));
    EXPECT_TRUE(near(scene.column(2, 2), {77, 77, 77}, 1));
    EXPECT_TRUE(near(scene.pixel(2, 2), kBackgroundRgb, 0));
    // Composited, the medium in front hides the ball.
    transfer.mode = RenderMode::Composite;
    scene.draw(transfer);
    EXPECT_TRUE(near(scene.column(8, 8), scaled({77, 77, 77}, kFlatShade), 2));
    // The opacity ramp applies to the maximum: the medium vanishes, the ball stays.
    transfer.mode = RenderMode::MaximumIntensity;
    transfer.opacityLow = 0.5f;
    transfer.opacityHigh = 0.6f;
    scene.draw(transfer);
    EXPECT_TRUE(near(scene.column(8, 8), {255, 255, 255}, 1));
    EXPECT_TRUE(near(scene.column(2, 2), kBackgroundRgb, 0));
}

// The iso surface of w falling off from the centre is a sphere: opaque
// inside its radius, nothing outside it, in the colour of its level in the
// upper part of the map (grey from 0.4 up), so that a low level is no
// darker than that.
TEST(HostRendering, IsosurfaceDrawsTheSurfaceAtTheLevel) {
    Scene scene;
    scene.load(fallingFromTheCentre());
    struct Case {
        float level;
        int insideColumn;   // x of a column through the surface (y = 8)
        int outsideColumn;  // x of a column past it
    };
    const Case cases[] = {{0.2f, 5, 1}, {0.5f, 6, 2}, {0.75f, 7, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("iso:" + std::to_string(c.level));
        TransferFunction transfer = opaque("grey");
        transfer.mode = RenderMode::Isosurface;
        transfer.isoLevel = c.level;
        scene.draw(transfer);
        // The centre faces the camera; the light comes from the upper right.
        const Rgb centre = scene.column(8, 8);
        const float grey = (0.4f + 0.6f * c.level) * 255;
        EXPECT_GT(centre.r, int(grey * kFlatShade));
        EXPECT_LE(centre.r, int(grey) + 1);
        EXPECT_EQ(centre.r, centre.g);
        EXPECT_EQ(centre.g, centre.b);
        EXPECT_FALSE(near(scene.column(c.insideColumn, 8), kBackgroundRgb, 10));
        EXPECT_TRUE(near(scene.column(c.outsideColumn, 8), kBackgroundRgb, 0));
    }
}

// Rays find the iso surface between their samples, wherever it falls among
// them and among the 8-bit peaks that let rays leap: a sphere drawn from
// any side covers every pixel of its disc. The levels lie just above and
// below steps of 1 / 255, where peaks rounded to 8 bits could hide a cell
// the surface passes through.
TEST(HostRendering, AnIsoSurfaceOfABallHasNoHoles) {
    Scene scene;
    scene.load(fallingFromTheCentre());
    for (float level : {0.3f, 0.402f, 0.5f, 0.61f, 0.798f}) {
        for (float degrees : {0.0f, 30.0f, 45.0f}) {
            SCOPED_TRACE("iso:" + std::to_string(level) + " turned " + std::to_string(degrees));
            scene.turnAboutVerticalAxis(degrees);
            TransferFunction transfer = opaque("grey");
            transfer.mode = RenderMode::Isosurface;
            transfer.isoLevel = level;
            scene.draw(transfer);
            // The ball's radius in pixels (two a voxel), less a pixel and a half at its rim.
            const float inside = 2.0f * 8.0f * (1.0f - level) - 1.5f;
            int holes = 0;
            for (int y = 0; y < int(kPicture); ++y)
                for (int x = 0; x < int(kPicture); ++x)
                    if (std::hypot(x + 0.5f - 32.0f, y + 0.5f - 32.0f) < inside)
                        holes += near(scene.pixel(x, y), kBackgroundRgb, 4) ? 1 : 0;
            EXPECT_EQ(holes, 0);
        }
    }
}

// A sharp opacity ramp over w that rises across the volume by about eight
// steps of 1 / 255 of the values' scale: rays sample w finer than those
// steps, so that the pixels across it take many levels, not eight bands.
// The volume is two voxels deep, its opacity far from saturating.
TEST(HostRendering, ASharpRampShowsNoBandsOfTheEightBitSteps) {
    Scene scene;
    // Two corner voxels stretch the scale of the values to 0..1.
    scene.load(fieldOf(16, 16, 2, [](float x, float y, float) {
        if (x + y < 2.0f) return 0.0f;
        if (x + y > 30.0f) return 1.0f;
        return 0.49f + 0.03f * x / 16.0f;
    }));
    TransferFunction transfer = opaque("grey", -1.0f, 0.0f);
    transfer.opacityLow = 0.49f;
    transfer.opacityHigh = 0.52f;
    scene.draw(transfer);
    std::set<int> levels;
    for (int x = 16; x < 48; ++x) levels.insert(scene.pixel(x, 32).r);
    EXPECT_GE(levels.size(), 20u);
}

// Each ray starts at an offset of its own into the first step, the same
// on every run: two renderers draw the same bytes in every ray mode.
TEST(HostRendering, RaysStartAtTheSameOffsetsOnEveryRun) {
    TransferFunction translucent = opaque("viridis");
    translucent.opacityLow = 0.1f;
    translucent.opacityHigh = 3.0f;
    TransferFunction sharp = opaque("magma");
    sharp.opacityLow = 0.5f;
    sharp.opacityHigh = 0.52f;
    TransferFunction surface = opaque("grey");
    surface.mode = RenderMode::Isosurface;
    surface.isoLevel = 0.55f;
    for (const TransferFunction& transfer : {translucent, sharp, surface}) {
        SCOPED_TRACE(drawingMode(transfer.mode).name);
        std::vector<unsigned char> runs[2];
        for (std::vector<unsigned char>& run : runs) {
            Scene scene;
            scene.load(fallingFromTheCentre());
            scene.turnAboutVerticalAxis(35);
            scene.draw(transfer);
            run = scene.pixels();
        }
        EXPECT_EQ(runs[0], runs[1]);
    }
}

// Every drawing mode is taken by --mode under its name and draws with its
// own program: w falling off from the centre shows at the centre column and
// nowhere past the cone's edge, whatever the mode.
TEST(HostRendering, EveryDrawingModeIsTakenByItsNameAndDraws) {
    Scene scene;
    scene.load(fallingFromTheCentre());
    for (const DrawingMode& mode : drawingModes()) {
        const std::vector<std::string> args = {"--mode", std::string(mode.name) + (mode.takesLevel ? ":0.5" : "")};
        SCOPED_TRACE(args[1]);
        DrawingRequest request;
        request.transfer.windowHigh = 0.3f;
        request.transfer.opacityHigh = 0.2f;
        std::size_t i = 0;
        ASSERT_TRUE(parseDrawingOption(args, i, request, kTransferOptions));
        EXPECT_EQ(request.transfer.mode, mode.mode);
        scene.draw(request.transfer);
        EXPECT_FALSE(near(scene.column(8, 8), kBackgroundRgb, 10));
        EXPECT_TRUE(near(scene.column(1, 1), kBackgroundRgb, 0));
    }
}

// Bricks where nothing can show are skipped, but a sample within half a
// voxel of a brick's face blends in the voxel beyond it: a plane of voxels
// at the last x of the first brick still shows its fringe over the empty
// brick next to it.
TEST(HostRendering, SkippedBricksLoseNothingAtTheirFaces) {
    Scene scene;
    scene.load(fieldOf(16, 16, 16, [](float x, float, float) { return std::fabs(x - 7.5f) < 0.1f ? 1.0f : 0.0f; }));
    TransferFunction transfer = opaque("grey");
    transfer.opacityLow = 0.05f;
    transfer.opacityHigh = 1.0f;
    scene.draw(transfer);
    // Pixel x = 16 + 2 * (voxel coordinate): 31 at x = 7.75, 32 at 8.25, 34 at 9.25.
    const int row = kPicture - 1 - (16 + 2 * 8);
    EXPECT_FALSE(near(scene.pixel(31, row), kBackgroundRgb, 40));
    const Rgb fringe = scene.pixel(32, row);
    EXPECT_FALSE(near(fringe, kBackgroundRgb, 5)) << "no fringe: " << text(fringe);
    EXPECT_LT(fringe.r, scene.pixel(31, row).r);
    EXPECT_TRUE(near(scene.pixel(34, row), kBackgroundRgb, 0));
}

// The cells' peaks hold, for every cell of 4 voxels and every brick, the
// largest w among its voxels and the voxel around it; against every voxel
// of a volume of odd sizes.
TEST(HostRendering, CellPeaksHoldEveryVoxelASampleInTheCellBlends) {
    TexelBlock texels;
    texels.width = 13;
    texels.height = 10;
    texels.depth = 7;
    texels.channels = 4;
    texels.bytes.reset(new unsigned char[texels.count() * 4]);
    std::srand(7);
    for (std::size_t i = 0; i < texels.count() * 4; ++i) texels.bytes[i] = static_cast<unsigned char>(std::rand());
    const std::uint32_t size[3] = {texels.width, texels.height, texels.depth};
    const auto largestAround = [&](const std::uint32_t cell[3], std::uint32_t voxels) {
        int largest = 0;
        for (std::uint32_t z = 0; z < size[2]; ++z)
            for (std::uint32_t y = 0; y < size[1]; ++y)
                for (std::uint32_t x = 0; x < size[0]; ++x) {
                    const std::uint32_t at[3] = {x, y, z};
                    bool around = true;
                    for (int a = 0; a < 3; ++a)
                        around = around && at[a] + 1 >= cell[a] * voxels && at[a] <= cell[a] * voxels + voxels;
                    if (around) largest = std::max<int>(largest, texels.bytes[((z * size[1] + y) * size[0] + x) * 4 + 3]);
                }
        return largest;
    };
    const CellGrid cells = cellPeaks(texels);
    const CellGrid bricks = coarserPeaks(cells);
    for (const CellGrid* grid : {&cells, &bricks}) {
        SCOPED_TRACE("cells of " + std::to_string(grid->cellVoxels));
        for (int a = 0; a < 3; ++a) EXPECT_EQ(grid->cells[a], (size[a] + grid->cellVoxels - 1) / grid->cellVoxels);
        for (std::uint32_t z = 0; z < grid->cells[2]; ++z)
            for (std::uint32_t y = 0; y < grid->cells[1]; ++y)
                for (std::uint32_t x = 0; x < grid->cells[0]; ++x) {
                    const std::uint32_t cell[3] = {x, y, z};
                    ASSERT_EQ(int(grid->at(x, y, z)), largestAround(cell, grid->cellVoxels))
                        << "cell " << x << ", " << y << ", " << z;
                }
    }
}

// A ray leaps over the empty bricks between two layers and goes on where
// it would have without them: seen head-on through the orthographic
// camera, from either side, moving one layer away from the other past empty
// bricks changes no pixel.
TEST(HostRendering, RaysLeapOverEmptyBricksWithoutLosingWhatLiesBehind) {
    const auto twoLayers = [](float farLayerEnd) {
        return fieldOf(32, 32, 64, [=](float, float y, float z) {
            if (z > 60.0f) return kMiddle;  // one layer, over all of it
            // The other, over its top half.
            return z > farLayerEnd - 4.0f && z < farLayerEnd && y > 16.0f ? 1.0f : 0.0f;
        });
    };
    // The volume is 64 voxels deep, so two voxel columns make one pixel.
    const auto column = [](const Scene& scene, int x, int y) {
        return scene.pixel(24 + x / 2, kPicture - 1 - (24 + y / 2));
    };
    TransferFunction transfer = opaque("grey");
    transfer.opacityLow = 0.1f;
    transfer.opacityHigh = 1.5f;
    for (float turn : {0.0f, 180.0f}) {
        SCOPED_TRACE("turned by " + std::to_string(turn));
        Scene scene;
        scene.load(twoLayers(56.0f));
        scene.turnAboutVerticalAxis(turn);
        scene.draw(transfer);
        const Rgb adjacent[2] = {column(scene, 16, 24), column(scene, 16, 8)};
        // Five layers of bricks where nothing shows between the two; the
        // moved layer still has empty voxels on both sides, as before.
        scene.load(twoLayers(8.0f));
        scene.draw(transfer);
        // The far layer shows through the near one; where it is missing the background does.
        EXPECT_TRUE(near(column(scene, 16, 24), adjacent[0], 1));
        EXPECT_TRUE(near(column(scene, 16, 8), adjacent[1], 1));
        // Both layers show: the uniform one alone over the bottom half.
        EXPECT_GT(std::abs(adjacent[0].r - adjacent[1].r), 20);
        EXPECT_FALSE(near(adjacent[1], kBackgroundRgb, 20));
    }
}

// Each cell's distance is the number of cells, along the axis farthest, to
// the nearest cell that shows; against every pair of cells of a sparse grid.
TEST(HostRendering, HiddenDistancesCountCellsToTheNearestThatShows) {
    CellGrid peaks;
    const std::uint32_t size[3] = {11, 6, 9};
    std::copy(size, size + 3, peaks.cells);
    peaks.values.resize(11 * 6 * 9);
    std::srand(3);
    for (unsigned char& value : peaks.values) value = std::rand() % 40 == 0 ? 200 : std::rand() % 100;
    const CellGrid distances = hiddenDistances(peaks, 100);
    for (std::uint32_t z = 0; z < size[2]; ++z)
        for (std::uint32_t y = 0; y < size[1]; ++y)
            for (std::uint32_t x = 0; x < size[0]; ++x) {
                unsigned nearest = 255;
                for (std::uint32_t qz = 0; qz < size[2]; ++qz)
                    for (std::uint32_t qy = 0; qy < size[1]; ++qy)
                        for (std::uint32_t qx = 0; qx < size[0]; ++qx)
                            if (peaks.at(qx, qy, qz) > 100)
                                nearest = std::min<unsigned>(
                                    nearest, std::max({std::abs(int(qx) - int(x)), std::abs(int(qy) - int(y)),
                                                       std::abs(int(qz) - int(z))}));
                ASSERT_EQ(unsigned(distances.at(x, y, z)), nearest) << "cell " << x << ", " << y << ", " << z;
            }
    // Nothing shows: every cell is as far as a distance goes.
    const CellGrid none = hiddenDistances(peaks, 255);
    EXPECT_TRUE(std::all_of(none.values.begin(), none.values.end(), [](unsigned char d) { return d == 255; }));
}

// A volume that reaches past the camera's near plane shows what lies beyond
// it: half of a uniform volume cut away shows half its opacity.
TEST(HostRendering, AVolumeCutByTheNearPlaneShowsWhatLiesBeyondIt) {
    Scene scene;
    scene.load(uniformField(16, 16, 16, kMiddle));
    // The orthographic camera's near plane is at eye z -1: the volume's
    // front half, from -0.5 to +0.5 about eye z -1, lies before it.
    scene.environment().modelviewFactors[0] = Matrix::translation(Vector(0, 0, -1));
    scene.draw(faintWhite());
    EXPECT_NEAR(scene.column(8, 8).r, faintWhiteRed(8.0f), 2);
}

namespace {

// The light's share on a surface that faces the camera: the light comes
// from (0.4, 0.5, 0.75) in eye space, two-sided diffuse over half the light.
const float kFacingShade = 0.5f + 0.5f * 0.75f / std::sqrt(0.4f * 0.4f + 0.5f * 0.5f + 0.75f * 0.75f);

// A solid ball of w = 1 and radius 6 voxels at the centre of a 16^3 volume, opaque and white.
struct ClippedBall {
    std::vector<std::string> clips;
    RenderMode mode;
    // Pixels along the picture's middle row, left (negative) and right of
    // its centre, and what each shows: pixel k has its centre k + 0.5
    // pixels right of the centre (-12 and 11 are 11.5 pixels from it, -13
    // and 12 are 12.5).
    std::vector<std::pair<int, Rgb>> row;
};

}  // namespace

// A ball cut by a plane through its centre shows its cut face there: a
// disc of the ball's radius (12 pixels) lit as a surface that faces the
// camera, evenly to its rim (a ball's own surface darkens towards its
// rim), and nothing of what lies beyond the plane. A clip box does the
// same with its faces; one that keeps nothing of the volume leaves the
// background. The maximum's slices leave out what is clipped away.
TEST(HostRendering, AClippedBallShowsItsCutFaceAtThePlane) {
    Scene scene;
    scene.load(fieldOf(16, 16, 16, [](float x, float y, float z) { return fromCentre(x, y, z) < 6.0f ? 1.0f : 0.0f; }));
    const Rgb lit = scaled({255, 255, 255}, kFacingShade), white = {255, 255, 255}, none = kBackgroundRgb;
    const ClippedBall cases[] = {
        // The near half cut away (z above 8, nearest the camera).
        {{"plane:0,0,-1,-8"}, RenderMode::Composite,
         {{0, lit}, {-6, lit}, {9, lit}, {-12, lit}, {11, lit}, {-13, none}, {12, none}}},
        {{"plane:0,0,-2,-16"}, RenderMode::Isosurface, {{0, lit}, {-10, lit}, {10, lit}, {14, none}}},
        {{"box:0,0,0,15,15,7"}, RenderMode::Composite, {{0, lit}, {-10, lit}, {10, lit}, {-14, none}}},
        // The left half cut away: the rays run along the plane.
        {{"plane:1,0,0,8"}, RenderMode::Composite, {{-2, none}, {-10, none}}},
        {{"plane:1,0,0,8"}, RenderMode::MaximumIntensity, {{-2, none}, {-10, none}, {2, white}, {10, white}}},
        {{"box:0,0,0,7,15,15"}, RenderMode::MaximumIntensity, {{-2, white}, {2, none}, {10, none}}},
        // Two planes: the right half, its near half cut away too.
        {{"plane:1,0,0,8", "plane:0,0,-1,-8"}, RenderMode::Composite, {{-6, none}, {2, lit}, {10, lit}}},
        {{"box:20,20,20,30,30,30"}, RenderMode::Composite, {{0, none}, {-10, none}, {10, none}}},
        {{"box:20,20,20,30,30,30"}, RenderMode::MaximumIntensity, {{0, none}, {10, none}}},
        {{"box:20,20,20,30,30,30"}, RenderMode::Isosurface, {{0, none}, {10, none}}},
    };
    for (const ClippedBall& c : cases) {
        std::string clips;
        for (const std::string& clip : c.clips) clips += " --clip " + clip;
        SCOPED_TRACE(clips + " in " + drawingMode(c.mode).name);
        scene.clip(c.clips);
        TransferFunction transfer = opaque("grey", -1.0f, 0.0f);
        transfer.opacityLow = 0.5f;
        transfer.opacityHigh = 0.6f;
        transfer.mode = c.mode;
        scene.draw(transfer);
        for (const auto& at : c.row) {
            SCOPED_TRACE("pixel " + std::to_string(at.first) + " from the centre");
            EXPECT_TRUE(near(scene.pixel(kPicture / 2 + at.first, kPicture / 2), at.second, 2));
        }
    }
}

namespace {

// The ring is (0.125, 0.125, 1) over the scene; nothing else drawn is that blue.
bool ringBlue(const unsigned char* p) { return p[2] > p[0] + 100 && p[2] > p[1] + 100; }

// The centre of the ring's pixels, in OpenGL's window coordinates (origin
// at the lower left), over a picture of width x height read from the top down.
std::pair<double, double> ringCentre(const std::vector<unsigned char>& pixels, std::uint32_t width,
                                     std::uint32_t height) {
    int minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t x = 0; x < width; ++x)
            if (ringBlue(&pixels[(std::size_t(row) * width + x) * 4])) {
                const int y = int(height - 1 - row);
                minX = std::min(minX, int(x));
                maxX = std::max(maxX, int(x));
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return {-1, -1};
    return {(minX + maxX) / 2.0, (minY + maxY) / 2.0};
}

}  // namespace

// After each resize the ring is drawn round the volume at the centre of the
// new drawing area, whatever the viewport was before.
TEST(HostRendering, RingFollowsTheDrawingAreaAfterAResize) {
    HeadlessContext context(160, 120);
    HostSession session;
    loadField(session.environment(), uniformField(16, 16, 16, 0.5f), Vector(1, 1, 1));
    SceneRenderer scene(session.environment());
    const std::uint32_t sizes[][2] = {{80, 60}, {160, 120}, {100, 50}, {60, 120}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        resizeView(session, size[0], size[1]);
        drawSession(scene, session, Trackball::Data);
        const auto centre = ringCentre(context.readPixels(), 160, 120);
        EXPECT_NEAR(centre.first, size[0] / 2.0, 2.0);
        EXPECT_NEAR(centre.second, size[1] / 2.0, 2.0);
    }
}

// The scene draws what an Environment holds, whoever hosts it: one that no
// session or plug-in knows gives, at the frame's size, the picture a session
// draws of the same volume when no plug-in draws over it (the ring of the
// selection trackball and the arrow are left out while nothing is selected).
TEST(HostRendering, SceneDrawsAnEnvironmentWithoutASession) {
    HeadlessContext context(96, 72);
    const ScalarField ball =
        fieldOf(16, 16, 16, [](float x, float y, float z) { return fromCentre(x, y, z) < 5 ? 0.8f : 0.2f; });
    TransferFunction transfer;
    transfer.colormap = "viridis";
    HostSession session;
    loadField(session.environment(), ball, Vector(1, 1, 1));
    resizeView(session, 96, 72);
    std::vector<unsigned char> hosted;
    {
        SceneRenderer scene(session.environment());
        scene.setTransferFunction(transfer);
        drawSession(scene, session, Trackball::Selection);
        hosted = context.readPixels();
    }
    TestEnvironment alone;
    loadField(alone, ball, Vector(1, 1, 1));
    aimCamera(alone, 96, 72);
    SceneRenderer scene(alone);
    scene.setTransferFunction(transfer);
    SceneFrame frame;
    frame.width = 96;
    frame.height = 72;
    scene.draw(frame);
    const std::vector<unsigned char> pixels = context.readPixels();
    const unsigned char* centre = &pixels[(36 * 96 + 48) * 4];
    EXPECT_FALSE(near({centre[0], centre[1], centre[2]}, kBackgroundRgb, 10));
    EXPECT_EQ(pixels, hosted);
}

// The drawing options, refused as usage mistakes in one line before anything is read.
TEST(HostRendering, RefusesBadDrawingOptions) {
    const ScratchFolder scratch;
    const std::string usage = "brickvis: ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<std::string> render = {"render", "none.datavolume.brk", "-o", "out.png"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const Case cases[] = {
        {with({"--colormap", "rainbow"}),
         "bad --colormap 'rainbow': expected grey, viridis, magma, inferno, plasma, cividis"},
        {with({"--colormap", "Viridis"}),
         "bad --colormap 'Viridis': expected grey, viridis, magma, inferno, plasma, cividis"},
        {with({"--colormap"}), "--colormap needs a value"},
        {with({"--opacity", "0.8:0.2"}), "bad --opacity '0.8:0.2': expected LOW:HIGH with LOW below HIGH"},
        {with({"--opacity", "0.5:0.5"}), "bad --opacity '0.5:0.5': expected LOW:HIGH with LOW below HIGH"},
        {with({"--opacity", "0.5"}), "bad --opacity '0.5': expected LOW:HIGH, two numbers"},
        {with({"--opacity", "0.1:0.5:0.9"}), "bad --opacity '0.1:0.5:0.9': expected LOW:HIGH, two numbers"},
        {with({"--opacity", "0.1:"}), "bad --opacity '0.1:': expected LOW:HIGH, two numbers"},
        {with({"--opacity", "low:high"}), "bad --opacity 'low:high': expected LOW:HIGH, two numbers"},
        {with({"--opacity", "0:inf"}), "bad --opacity '0:inf': expected LOW:HIGH, two numbers"},
        {with({"--window", "1:-1"}), "bad --window '1:-1': expected LOW:HIGH with LOW below HIGH"},
        {with({"--window", "0,1"}), "bad --window '0,1': expected LOW:HIGH, two numbers"},
        {with({"--mode", "mips"}), "bad --mode 'mips': expected composite, mip or iso:LEVEL"},
        {with({"--mode", "iso"}), "bad --mode 'iso': expected composite, mip or iso:LEVEL"},
        {with({"--mode", "iso:"}), "bad --mode 'iso:': expected composite, mip or iso:LEVEL"},
        {with({"--mode", "iso:half"}), "bad --mode 'iso:half': expected composite, mip or iso:LEVEL"},
        {with({"--mode", "Composite"}), "bad --mode 'Composite': expected composite, mip or iso:LEVEL"},
        {with({"--attach", "0.1"}), "bad --attach '0.1': expected X,Y or X,Y,Z"},
        {with({"--attach", "0.1,0.2,0.3,0.4"}), "bad --attach '0.1,0.2,0.3,0.4': expected X,Y or X,Y,Z"},
        {with({"--attach", "0.1,y"}), "bad --attach '0.1,y': expected 2 numbers separated by commas"},
        {with({"--selection", "none.datavolume.brk"}),
         "--selection takes a FILE.selectionvolume.brk, not none.datavolume.brk"},
        {with({"--select", "threshold:0.5", "--selection", "s.selectionvolume.brk"}),
         "--select and --selection both make the selection: give one"},
        {with({"--cache-memory", "0"}),
         "bad --cache-memory '0': expected BYTES, a positive whole number with an optional K, M or G"},
        {with({"--cache-memory", "1.5G"}),
         "bad --cache-memory '1.5G': expected BYTES, a positive whole number with an optional K, M or G"},
        {with({"--cache-memory", "64MB"}),
         "bad --cache-memory '64MB': expected BYTES, a positive whole number with an optional K, M or G"},
        {with({"--cache-memory", "99999999999G"}),
         "bad --cache-memory '99999999999G': expected BYTES, a positive whole number with an optional K, M or G"},
        {with({"--budget", "-1"}), "bad --budget '-1': expected SECONDS, a number at or above 0"},
        {with({"--overlays", "some"}), "bad --overlays 'some': expected all or none"},
        {with({"--overlays"}), "--overlays needs a value"},
        {with({"--measure", "1,2,3"}), "bad --measure '1,2,3': expected X0,Y0,Z0:X1,Y1,Z1, two voxels"},
        {with({"--measure", "1,2,3:4,5"}),
         "bad --measure '4,5': expected X,Y,Z, a voxel's whole coordinates from 0"},
        {with({"--measure", "1,2,3:4,5,-6"}),
         "bad --measure '4,5,-6': expected X,Y,Z, a voxel's whole coordinates from 0"},
        {with({"--clip", "sphere:1,2,3"}),
         "bad --clip 'sphere:1,2,3': expected box:X0,Y0,Z0,X1,Y1,Z1 or plane:NX,NY,NZ,D"},
        {with({"--clip", "box"}), "bad --clip 'box': expected box:X0,Y0,Z0,X1,Y1,Z1 or plane:NX,NY,NZ,D"},
        {with({"--clip", "box:1,2,3"}), "bad --clip box '1,2,3': expected 6 numbers separated by commas"},
        {with({"--clip", "box:0,0,0,8,8,nan"}),
         "bad --clip box '0,0,0,8,8,nan': expected 6 numbers separated by commas"},
        {with({"--clip", "box:0,9,0,8,8,8"}),
         "bad --clip 'box:0,9,0,8,8,8': expected box:X0,Y0,Z0,X1,Y1,Z1 with X0, Y0, Z0 at most X1, Y1, Z1"},
        {with({"--clip", "box:0,0,0,8,8,8", "--clip", "box:1,1,1,2,2,2"}),
         "bad --clip 'box:1,1,1,2,2,2': expected one box, given once"},
        {with({"--clip", "plane:0,0,1"}), "bad --clip plane '0,0,1': expected 4 numbers separated by commas"},
        {with({"--clip", "plane:0,0,0,4"}),
         "bad --clip 'plane:0,0,0,4': expected plane:NX,NY,NZ,D with a normal that is not 0"},
        {with({"--clip", "plane:1,0,0,4", "--clip", "plane:0,1,0,4", "--clip", "plane:0,0,1,4"}),
         "bad --clip 'plane:0,0,1,4': expected at most 2 planes"},
        {with({"--clip"}), "--clip needs a value"},
        {{"render", "synthetic:12x", "-o", "out.png"}, "synthetic volume: edge '12x' is not a whole number"},
        {{"demo", "out", "--mode", "flat"}, "bad --mode 'flat': expected composite, mip or iso:LEVEL"},
        {{"demo", "out", "--opacity", "1:0"}, "bad --opacity '1:0': expected LOW:HIGH with LOW below HIGH"},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& arg : c.args) command += arg + " ";
        SCOPED_TRACE(command);
        const ProgramRun run = runBrickvis(c.args, scratch.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, usage + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "out.png"));
    EXPECT_FALSE(fs::exists(scratch.path() / "out"));
}

namespace {

// A 16^3 data volume pair with a ball of w = 1 in a medium of 0.3, and a
// selection pair of the ball, written through the exporters.
void writeBallPairs(const fs::path& folder) {
    HostSession session;
    loadField(session.environment(),
              fieldOf(16, 16, 16, [](float x, float y, float z) { return fromCentre(x, y, z) < 4.0f ? 1.0f : 0.3f; }),
              Vector(1, 1, 1));
    session.exportVolume((folder / "ball.datavolume.brk").string());
    SelectionRule ball;
    ball.low = 0.9f;
    selectVoxels(session.environment(), ball);
    session.exportVolume((folder / "ball.selectionvolume.brk").string());
}

std::size_t orangePixels(const Picture& picture) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(int(x), int(y));
            count += p[0] > p[2] + 60 && p[1] > p[2] + 20 && p[0] > p[1] + 40;
        }
    return count;
}

}  // namespace

// The command's drawing options reach the picture: the same volume in
// another colour map and mode gives other pixels at the centre.
TEST(HostRendering, RenderAppliesTheDrawingOptions) {
    const ScratchFolder scratch;
    writeBallPairs(scratch.path());
    const std::vector<std::string> render = {"render", "ball.datavolume.brk", "--size", "96x72", "--opacity", "0:0.2"};
    struct Case {
        std::vector<std::string> options;
        Rgb centre;
        int tolerance;
    };
    // The camera looks at the volume's centre; MIP shows the ball unshaded.
    const Case cases[] = {
        {{"--mode", "mip", "--colormap", "grey"}, {255, 255, 255}, 1},
        {{"--mode", "mip", "--colormap", "viridis"}, rgbOf(0xfde725), 1},
        {{"--mode", "mip", "--colormap", "viridis", "--window", "1:2"}, rgbOf(0x440154), 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = render;
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", "out.png"});
        const ProgramRun run = runBrickvis(args, scratch.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture picture = readPicture(scratch.path() / "out.png");
        const unsigned char* p = picture.at(48, 36);
        EXPECT_TRUE(near({p[0], p[1], p[2]}, c.centre, c.tolerance));
    }
}

// A selection pair imported after the data shows tinted, as one made with --select does.
TEST(HostRendering, RenderShowsAnImportedSelection) {
    const ScratchFolder scratch;
    writeBallPairs(scratch.path());
    const std::vector<std::string> common = {"render", "ball.datavolume.brk", "--size", "96x72", "--drag",
                                             "selection:translate:0,0:0.4,0.3"};
    std::vector<std::string> imported = common, selected = common;
    imported.insert(imported.end(), {"--selection", "ball.selectionvolume.brk", "-o", "imported.png"});
    selected.insert(selected.end(), {"--select", "threshold:0.9", "-o", "selected.png"});
    const ProgramRun fromPair = runBrickvis(imported, scratch.path());
    ASSERT_EQ(fromPair.status, 0) << fromPair.err;
    EXPECT_NE(fromPair.err.find("Success loading file."), std::string::npos);
    const ProgramRun fromRule = runBrickvis(selected, scratch.path());
    ASSERT_EQ(fromRule.status, 0) << fromRule.err;
    const Picture picture = readPicture(scratch.path() / "imported.png");
    EXPECT_GT(orangePixels(picture), 50u);
    EXPECT_EQ(picture.rgba, readPicture(scratch.path() / "selected.png").rgba);
}

// --attach X,Y keeps the depth at which the selection is shown: the same
// picture as with that depth given.
TEST(HostRendering, AttachWithoutDepthKeepsTheSelectionsDepth) {
    const ScratchFolder scratch;
    writeBallPairs(scratch.path());
    const std::string volume = (scratch.path() / "ball.datavolume.brk").string();
    float depth = 0;
    {
        HostSession session;
        session.importVolumeToDraw(volume);
        SelectionRule ball;
        ball.low = 0.9f;
        selectVoxels(session.environment(), ball);
        resizeView(session, 96, 72);
        depth = selectionCenterOnScreen(session.environment()).z;
    }
    char withDepth[64];
    std::snprintf(withDepth, sizeof withDepth, "-0.4,0.3,%.9g", depth);
    const std::vector<std::string> common = {"render", "ball.datavolume.brk", "--size", "96x72", "--select",
                                             "threshold:0.9"};
    std::vector<std::string> given = common, kept = common;
    given.insert(given.end(), {"--attach", withDepth, "-o", "given.png"});
    kept.insert(kept.end(), {"--attach", "-0.4,0.3", "-o", "kept.png"});
    ASSERT_EQ(runBrickvis(given, scratch.path()).status, 0);
    const ProgramRun run = runBrickvis(kept, scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = readPicture(scratch.path() / "kept.png");
    EXPECT_EQ(picture.rgba, readPicture(scratch.path() / "given.png").rgba);
    EXPECT_GT(orangePixels(picture), 20u);
}
