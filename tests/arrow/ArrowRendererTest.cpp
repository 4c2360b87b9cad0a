#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestHost.h"
#include "gl/GlRecorder.h"
#include "gl/GlState.h"
#include "gl/HeadlessContext.h"

// The renderer driven as a host drives it: loaded from its library, called
// through Renderer only, in a real headless context with its calls recorded.
//
// The scene: a 64^3 selection whose occupied box runs from voxel (5, 10, 5)
// to (15, 20, 15). With identity viewing matrices its centre lies at window
// (262.5, 220.3125) of an 800 x 600 view; moving the selection by 0.5 in x
// shows it 200 pixels to the right, with the window rectangle
// (431.25, 196.875)-(493.75, 243.75): the straight arrow whose geometry is
// known exactly.

namespace {

constexpr std::uint32_t kVolumeEdge = 64;
constexpr float kSceneDepth = 0.34375f;  // window z of the box centre: minus its NDC depth

// A brick holding one non-empty cell at voxel (x, y, z), stored in its block.
void occupyVoxel(SelectionVolume& volume, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::vector<float> cells(Brick<float>::kLevelZeroCells, 0.0f);
    cells[brickvis::brickCellIndex(x, y, z)] = 1.0f;
    volume.setBrick(x, y, z, BrickRef<float>(cells.data()));
}

std::string noPrimitiveText(const std::string& ortho) {
    return "glPushAttrib(GL_ALL_ATTRIB_BITS)\n"
           "glMatrixMode(GL_PROJECTION)\n"
           "glPushMatrix()\n"
           "glLoadIdentity()\n" +
           ortho +
           "\n"
           "glMatrixMode(GL_MODELVIEW)\n"
           "glPushMatrix()\n"
           "glLoadIdentity()\n"
           "glDepthFunc(GL_ALWAYS)\n"
           "glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA)\n"
           "glEnable(GL_BLEND)\n"
           "glMatrixMode(GL_PROJECTION)\n"
           "glPopMatrix()\n"
           "glMatrixMode(GL_MODELVIEW)\n"
           "glPopMatrix()\n"
           "glPopAttrib()\n";
}

const std::string kDrawnArrowPrimitives =
    "glPolygonOffset(1, 1)\n"
    "glBegin(GL_QUAD_STRIP)\n"
    "  65 x (glColor4ubv, glVertex3fv, glVertex3fv)\n"
    "glEnd()\n"
    "glBegin(GL_POLYGON)\n"
    "  3 x (glVertex3fv)\n"
    "glEnd()\n"
    "glColor4f(0, 0, 0, 1)\n"
    "glLineWidth(3)\n"
    "glBegin(GL_LINE_STRIP)\n"
    "  65 x (glVertex3fv)\n"
    "glEnd()\n"
    "glBegin(GL_LINE_STRIP)\n"
    "  65 x (glVertex3fv)\n"
    "glEnd()\n"
    "glBegin(GL_LINE_LOOP)\n"
    "  3 x (glVertex3fv)\n"
    "glEnd()\n";

// The calls between glBegin and glEnd as a count of their repeating pattern.
std::string repetitionText(const std::vector<std::string>& names) {
    std::size_t period = 1;
    const auto repeats = [&](std::size_t p) {
        if (names.size() % p != 0) return false;
        for (std::size_t i = p; i < names.size(); ++i)
            if (names[i] != names[i % p]) return false;
        return true;
    };
    while (period < names.size() && !repeats(period)) ++period;
    std::string text = "  " + std::to_string(names.size() / period) + " x (";
    for (std::size_t i = 0; i < period; ++i) text += (i ? ", " : "") + names[i];
    return text + ")\n";
}

// callText with each primitive's vertices and colours folded into their count.
std::string primitiveText(const std::vector<GlCall>& calls) {
    std::string text;
    std::vector<std::string> inside;
    bool inPrimitive = false;
    for (const GlCall& call : calls) {
        if (call.name == "glEnd") {
            text += repetitionText(inside);
            inside.clear();
            inPrimitive = false;
        }
        if (inPrimitive) {
            inside.push_back(call.name);
            continue;
        }
        text += call.text() + "\n";
        inPrimitive = call.name == "glBegin";
    }
    return text;
}

// The arguments of the calls of one name inside the n-th primitive (0-based).
std::vector<std::vector<double>> primitiveArguments(const std::vector<GlCall>& calls, int n,
                                                    const std::string& name) {
    std::vector<std::vector<double>> result;
    int begun = -1;
    bool inside = false;
    for (const GlCall& call : calls) {
        if (call.name == "glBegin") inside = ++begun == n;
        if (call.name == "glEnd") inside = false;
        if (!inside || call.name != name) continue;
        std::vector<double> values;
        for (const GlArgument& a : call.arguments) values.push_back(a.value);
        result.push_back(values);
    }
    return result;
}

std::vector<double> xyz(double x, double y, double z) { return {x, y, z}; }

class ArrowRenderer : public ::testing::Test {
protected:
    ArrowRenderer() {
        environment.resizeVolumes(kVolumeEdge, kVolumeEdge, kVolumeEdge);
        occupyVoxel(environment.currentSelectionVolume(), 5, 10, 5);
        occupyVoxel(environment.currentSelectionVolume(), 15, 20, 15);
        moveSelection(Vector(0.5, 0, 0));
        renderer->Resize(800, 600);
    }

    void moveSelection(const Vector& ndcShift) {
        environment.selectionVolumeMatrices[0] = Matrix::translation(ndcShift);
    }

    std::vector<GlCall> recordDraw() {
        GlRecording recording;
        renderer->Draw();
        return recording.calls();
    }

    std::string drawnArrowText(const std::string& ortho) {
        std::string text = noPrimitiveText(ortho);
        return text.insert(text.find("glMatrixMode(GL_PROJECTION)\nglPopMatrix"), kDrawnArrowPrimitives);
    }

    HeadlessContext context{800, 600};
    TestEnvironment environment;
    std::unique_ptr<PluginLibrary> library = loadPlugin("arrow_renderer");
    std::unique_ptr<Renderer> renderer = library->create<Renderer>(environment);
};

const char* const kOrtho800x600 = "glOrtho(0, 800, 0, 600, -1, 1)";

TEST_F(ArrowRenderer, DrawsShaftHeadAndOutlineInOrder) {
    EXPECT_EQ(primitiveText(recordDraw()), drawnArrowText(kOrtho800x600));
}

TEST_F(ArrowRenderer, StraightArrowVerticesLieWhereTheGeometrySaysAndOutlineTracesTheShaft) {
    const std::vector<GlCall> calls = recordDraw();
    const auto shaft = primitiveArguments(calls, 0, "glVertex3fv");
    ASSERT_EQ(shaft.size(), 130u);
    EXPECT_EQ(shaft[0], xyz(262.5, 220.3125, kSceneDepth));
    EXPECT_EQ(shaft[1], xyz(262.5, 220.3125, kSceneDepth));
    EXPECT_EQ(shaft[128], xyz(392.4375, 236.3125, kSceneDepth));
    EXPECT_EQ(shaft[129], xyz(392.4375, 204.3125, kSceneDepth));

    const auto colours = primitiveArguments(calls, 0, "glColor4ubv");
    ASSERT_EQ(colours.size(), 65u);
    EXPECT_EQ(colours[0], (std::vector<double>{255, 255, 255, 255}));
    EXPECT_EQ(colours[1], (std::vector<double>{255, 255, 254, 255}));
    EXPECT_EQ(colours[64], (std::vector<double>{255, 255, 0, 255}));

    const std::vector<std::vector<double>> head = {xyz(392.4375, 262.3125, kSceneDepth),
                                                   xyz(392.4375, 178.3125, kSceneDepth),
                                                   xyz(448.4375, 220.3125, kSceneDepth)};
    EXPECT_EQ(primitiveArguments(calls, 1, "glVertex3fv"), head);
    EXPECT_EQ(primitiveArguments(calls, 4, "glVertex3fv"), head);

    const auto left = primitiveArguments(calls, 2, "glVertex3fv");
    const auto right = primitiveArguments(calls, 3, "glVertex3fv");
    ASSERT_EQ(left.size(), 65u);
    ASSERT_EQ(right.size(), 65u);
    for (std::size_t i = 0; i < 65; ++i) {
        EXPECT_EQ(left[i], shaft[2 * i]) << "sample " << i;
        EXPECT_EQ(right[i], shaft[2 * i + 1]) << "sample " << i;
    }
}

TEST_F(ArrowRenderer, OrthoSpansTheViewportAndNdcCentreMapsToItsMiddle) {
    // The data placement puts the selection's centre at NDC (0, 0, 0.25).
    environment.dataVolumeMatrices[0] = Matrix::translation(Vector(0.34375, 0.265625, 0.59375));
    const std::vector<GlCall> calls = recordDraw();
    EXPECT_EQ(calls.at(4).text(), kOrtho800x600);
    EXPECT_EQ(primitiveArguments(calls, 0, "glVertex3fv").at(0), xyz(400, 300, -0.25));
}

TEST_F(ArrowRenderer, ViewportSizesOf2To31AndMoreAreUnsigned) {
    renderer->Resize(4294967295u, 2147483648u);
    EXPECT_EQ(recordDraw().at(4).text(), "glOrtho(0, 4294967295, 0, 2147483648, -1, 1)");
}

// In a 512 x 512 view one NDC unit in x is 256 pixels: a shift of 2^-6 moves
// the end exactly 4 pixels, and 2^-6 + 2^-24 one float step further.
TEST_F(ArrowRenderer, DrawsOnlyBeyondFourPixels) {
    renderer->Resize(512, 512);
    const std::string ortho = "glOrtho(0, 512, 0, 512, -1, 1)";

    moveSelection(Vector(std::ldexp(1.0, -6), 0, 0));
    EXPECT_EQ(callText(recordDraw()), noPrimitiveText(ortho));

    moveSelection(Vector(std::ldexp(1.0, -6) + std::ldexp(1.0, -24), 0, 0));
    const std::vector<GlCall> calls = recordDraw();
    EXPECT_EQ(primitiveText(calls), drawnArrowText(ortho));
    EXPECT_EQ(primitiveArguments(calls, 0, "glVertex3fv").at(0), xyz(168, 188, kSceneDepth));
}

// Arrangements whose arrow would be empty or not finite: the set-up and the
// restore are issued, no primitive.
struct NoArrowCase {
    const char* name;
    Vector selectionShift;
    bool emptySelection;
    bool singleVoxel;
};
void PrintTo(const NoArrowCase& c, std::ostream* os) { *os << c.name; }

class ArrowRendererWithoutArrow : public ArrowRenderer, public ::testing::WithParamInterface<NoArrowCase> {};

TEST_P(ArrowRendererWithoutArrow, IssuesNoPrimitive) {
    const NoArrowCase& c = GetParam();
    if (c.emptySelection || c.singleVoxel) environment.currentSelectionVolume().clear();
    if (c.singleVoxel) occupyVoxel(environment.currentSelectionVolume(), 10, 15, 10);
    moveSelection(c.selectionShift);
    EXPECT_EQ(callText(recordDraw()), noPrimitiveText(kOrtho800x600));
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, ArrowRendererWithoutArrow,
    ::testing::Values(NoArrowCase{"EndOnStart", Vector(0, 0, 0), false, false},
                      NoArrowCase{"EmptySelection", Vector(0.5, 0, 0), true, false},
                      NoArrowCase{"ApartOnlyInDepth", Vector(0, 0, 5), false, false},
                      NoArrowCase{"PointRectangle", Vector(0.5, 0, 0), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArrowRenderer, RenderMultipliesTheViewingMatricesAroundDraw) {
    moveSelection(Vector(0, 0, 0));
    environment.projectionFactors[1] = Matrix::translation(Vector(0.25, 0, 0));
    environment.modelviewFactors[2] = Matrix::scaling(Vector(0.5, 0.5, 0.5));
    std::string text;
    {
        GlRecording recording;
        renderer->Render();
        text = callText(recording.calls());
    }
    EXPECT_EQ(text,
              "glPushAttrib(GL_ALL_ATTRIB_BITS)\n"
              "glMatrixMode(GL_PROJECTION)\n"
              "glPushMatrix()\n"
              "glMultMatrixf(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25, 0, 0, 1)\n"
              "glMatrixMode(GL_MODELVIEW)\n"
              "glPushMatrix()\n"
              "glMultMatrixf(0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1)\n"
              "glDepthMask(GL_TRUE)\n"
              "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE)\n"
              "glEnable(GL_DEPTH_TEST)\n"
              "glDepthFunc(GL_LESS)\n" +
                  noPrimitiveText(kOrtho800x600) +
                  "glMatrixMode(GL_MODELVIEW)\n"
                  "glPopMatrix()\n"
                  "glMatrixMode(GL_PROJECTION)\n"
                  "glPopMatrix()\n"
                  "glPopAttrib()\n");
}

// A host state unlike every value the renderer sets.
void setHostState() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -1, 1, -3, 3);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.125f, 0.25f, 0.5f);
    glPushMatrix();
    glMatrixMode(GL_TEXTURE);
    glDepthFunc(GL_GEQUAL);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
    glLineWidth(2.0f);
    glPolygonOffset(0.5f, 2.0f);
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
}

TEST_F(ArrowRenderer, RenderAndDrawLeaveTheStateAsTheyFoundIt) {
    setHostState();
    const GlState before = readGlState();
    renderer->Render();
    EXPECT_EQ(readGlState(), before);
    renderer->Draw();
    EXPECT_EQ(readGlState(), before);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ArrowRenderer, RenderedArrowHasAYellowHeadABlackOutlineAndAWhitishShaft) {
    glClearColor(0.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer->Render();
    const std::vector<unsigned char> pixels = context.readPixels();
    const auto pixel = [&](int x, int y) {
        const std::size_t at = (std::size_t(600 - 1 - y) * 800 + x) * 4;
        return std::vector<int>(pixels.begin() + at, pixels.begin() + at + 4);
    };
    EXPECT_EQ(pixel(420, 220), (std::vector<int>{255, 255, 0, 255}));  // inside the head
    EXPECT_EQ(pixel(392, 250), (std::vector<int>{0, 0, 0, 255}));      // the head's base edge
    EXPECT_EQ(pixel(100, 500), (std::vector<int>{0, 0, 128, 255}));    // untouched background
    const std::vector<int> shaft = pixel(280, 220);  // early on the ramp: blue still high
    EXPECT_EQ(shaft[0], 255);
    EXPECT_EQ(shaft[1], 255);
    EXPECT_GT(shaft[2], 200);
    EXPECT_LT(shaft[2], 245);
    EXPECT_EQ(shaft[3], 255);
}

}  // namespace
