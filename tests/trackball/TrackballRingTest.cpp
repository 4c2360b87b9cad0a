/*
 * Runs Draw of the trackball plug-ins in a headless OpenGL context and checks it in three ways:
 * the recorded call list, the pixels painted, and the state read back before and after. The ring
 * is one quad strip of three bands, with inner and outer vertices alternating, and its calls sit
 * between a fixed setup and teardown. drawRecorded collects the calls and ringVertices reduces
 * them to positions with their alpha. Tests that depend on the host's state call setHostState
 * first, so that a setting Draw fails to restore differs from what was there.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TrackballFixture.h"
#include "gl/GlRecorder.h"
#include "gl/GlState.h"
#include "gl/HeadlessContext.h"

// Draw of both trackballs in a real Mesa context: the calls it makes, what
// they paint, and the state it leaves.

namespace {

// The attribute push has to come first so that it saves the host's matrix mode, masks, depth and
// blend settings before they change. It does not save matrices, hence the separate push for each
// stack.
const char* const kRingSetup =
    "glPushAttrib(GL_ALL_ATTRIB_BITS)\n"
    "glMatrixMode(GL_PROJECTION)\n"
    "glPushMatrix()\n"
    "glLoadIdentity()\n"
    "glMatrixMode(GL_MODELVIEW)\n"
    "glPushMatrix()\n"
    "glLoadIdentity()\n"
    "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE)\n"
    "glDepthMask(GL_FALSE)\n"
    "glDepthFunc(GL_ALWAYS)\n"
    "glEnable(GL_BLEND)\n"
    "glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA)\n";

// Undoes the setup in reverse. Both matrix pops need their own matrix mode, so the attribute pop,
// which brings back the host's mode, comes last.
const char* const kRingTeardown =
    "glMatrixMode(GL_MODELVIEW)\n"
    "glPopMatrix()\n"
    "glMatrixMode(GL_PROJECTION)\n"
    "glPopMatrix()\n"
    "glPopAttrib()\n";

// Three bands of 361 inner and outer pairs, one pair per degree with both 0 and 360 included: 3 *
// 361 * 2 = 2166. Band n, counted from 0, starts at vertex 722 * n, and the inner vertex at d
// degrees is 2 * d further on.
constexpr int kRingVertices = 2166;

std::vector<GlCall> drawRecorded(Interactor& interactor) {
    GlRecording recording;
    interactor.Draw();
    // Returned by value, so the calls are copied out before the recording is destroyed.
    return recording.calls();
}

// The calls from begin up to but not including end; the caller keeps begin <= end <= calls.size().
std::vector<GlCall> slice(const std::vector<GlCall>& calls, std::size_t begin, std::size_t end) {
    return std::vector<GlCall>(calls.begin() + begin, calls.begin() + end);
}

// The vertices of the strip with the alpha given just before each.
struct RingVertex {
    float x, y, z, alpha;
};

std::vector<RingVertex> ringVertices(const std::vector<GlCall>& calls) {
    std::vector<RingVertex> vertices;
    // NaN compares unequal to everything, so a vertex sent before any colour would fail the alpha
    // checks.
    float alpha = NAN;
    for (const GlCall& call : calls) {
        if (call.name == "glColor4f") alpha = float(call[3]);
        if (call.name == "glVertex3fv") vertices.push_back({float(call[0]), float(call[1]), float(call[2]), alpha});
    }
    return vertices;
}

// A host state unlike anything Draw sets.
void setHostState() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -1, 1, 0.5, 5);
    glMatrixMode(GL_MODELVIEW);
    // Left without a pop, so that the stack depth Draw has to preserve is not the starting one.
    glPushMatrix();
    const GLfloat shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, -0.5f, -1, 1};
    glLoadMatrixf(shifted);
    // The mode is left on a stack that Draw does not use, so it must be restored and not merely
    // happen to match.
    glMatrixMode(GL_TEXTURE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glColor4f(0.3f, 0.6f, 0.9f, 0.7f);
}

struct RingDrawing : ::testing::Test {
    // Declared before the trackball so that the context exists, with GLEW initialised, before the
    // plug-in is loaded, and is destroyed after it.
    HeadlessContext gl{64, 64};
    TrackballSetting setting{"data_trackball_interactor"};
};

}  // namespace

TEST_F(RingDrawing, CallsInOrderWithThreeBandsOfVertices) {
    const std::vector<GlCall> calls = drawRecorded(*setting.interactor);
    // The strip is glBegin, glEnd and a colour and position for each vertex: 2 + 2 * 2166 = 4334
    // calls, or 4351 with the 12 before and 5 after.
    const std::size_t setup = 12, strip = 2 + 2 * kRingVertices;
    ASSERT_EQ(calls.size(), setup + strip + 5);
    EXPECT_EQ(callText(slice(calls, 0, setup)), kRingSetup);
    // The radii come out one float step above sqrt(3)/4 through the float
    // rounding of the rim point; to seven digits they are 0.4330127 and 0.4546633.
    EXPECT_EQ(callText(slice(calls, setup, setup + 5)),
              "glBegin(GL_QUAD_STRIP)\n"
              "glColor4f(0.125, 0.125, 1, 0)\n"
              "glVertex3fv(0, 0.43301272, 0)\n"
              "glColor4f(0.125, 0.125, 1, 0.5)\n"
              "glVertex3fv(0, 0.45466334, 0)\n");
    EXPECT_EQ(calls[setup + strip - 1].text(), "glEnd()");
    EXPECT_EQ(callText(slice(calls, setup + strip, calls.size())), kRingTeardown);
    // Starts after glBegin and steps by pairs; the bound on i + 1 keeps glEnd, the strip's last
    // call, out of the loop.
    for (std::size_t i = setup + 1; i + 1 < setup + strip; i += 2) {
        ASSERT_EQ(calls[i].name, "glColor4f") << i;
        ASSERT_EQ(calls[i + 1].name, "glVertex3fv") << i;
    }

    const std::vector<RingVertex> vertices = ringVertices(calls);
    ASSERT_EQ(vertices.size(), std::size_t(kRingVertices));
    // Band 2 starts at 1.05 times the radius, 0.4330127 * 1.05 = 0.4546633, and the last vertex
    // lies at 1.2 times, 0.5196152. Its x is only near 0 because the sine of a full turn is not
    // exact in floating point.
    const RingVertex band2 = vertices[722], last = vertices.back();
    EXPECT_EQ(band2.x, 0.0f);
    EXPECT_EQ(band2.y, 0.45466334f);
    EXPECT_EQ(band2.alpha, 0.66f);
    EXPECT_NEAR(last.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(last.y, 0.5196152f);
    EXPECT_EQ(last.z, 0.0f);
    EXPECT_EQ(last.alpha, 0.0f);
}

TEST_F(RingDrawing, AspectTwoSqueezesTheRingAcross) {
    // Halves x and leaves y alone, so the vertex at 90 degrees moves in to 0.2165 while the one at
    // the top keeps the full radius.
    setting.environment.projectionFactors[0] = Matrix::scaling(Vector(0.5f, 1, 1));
    const std::vector<RingVertex> vertices = ringVertices(drawRecorded(*setting.interactor));
    const RingVertex right = vertices[2 * 90];  // inner vertex of band 1 at 90 degrees
    EXPECT_FLOAT_EQ(right.x, 0.4330127f / 2);
    EXPECT_NEAR(right.y, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(vertices[0].y, 0.4330127f);
}

TEST_F(RingDrawing, LeavesEveryPieceOfStateAsItFoundIt) {
    setHostState();
    const GlState before = readGlState();
    setting.interactor->Draw();
    EXPECT_EQ(readGlState(), before);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RingDrawing, PaintsThreeGradedBands) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    setting.interactor->Draw();
    const std::vector<unsigned char> pixels = gl.readPixels();
    const auto pixel = [&pixels](int column, int row) {
        // Rows count from the top, four bytes to a pixel.
        const unsigned char* p = &pixels[(row * 64 + column) * 4];
        return std::vector<int>(p, p + 4);
    };
    // Radius 0.433 in NDC is 13.9 pixels: the middle band (factors 1.05 to
    // 1.15) lies 14.5 to 15.9 pixels from the centre, blended at alpha 0.66.
    const std::vector<int> none = {0, 0, 0, 0};
    // The ring colour (0.125, 0.125, 1) at alpha 0.66 over black: 0.125 * 0.66 * 255 = 21 and 0.66
    // * 255 = 168. Alpha is blended with factor GL_ONE, so it also comes to 168 and is not
    // multiplied by itself.
    const std::vector<int> band2 = {21, 21, 168, 168};
    const auto expectNear = [](const std::vector<int>& actual, const std::vector<int>& expected, const char* where) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 1) << where << " channel " << c;
    };
    expectNear(pixel(32, 31), none, "centre");
    // Pixel centres lie at half steps: column 47 is 47.5 - 32 = 15.5 from the centre, inside the
    // middle band. Column 50 is at 18.5, beyond the outer edge at 16.6.
    expectNear(pixel(47, 31), band2, "right");
    expectNear(pixel(16, 31), band2, "left");
    expectNear(pixel(32, 16), band2, "top");
    expectNear(pixel(32, 47), band2, "bottom");
    expectNear(pixel(50, 31), none, "outside");
    expectNear(pixel(0, 0), none, "corner");
}

TEST_F(RingDrawing, EmptyOccupiedBoxDrawsNoRingButKeepsTheStateFrame) {
    setting.environment.currentDataVolume().clear();
    setHostState();
    const GlState before = readGlState();
    const std::vector<GlCall> calls = drawRecorded(*setting.interactor);
    // Setup runs straight into teardown with no glBegin between, so the pushes and pops still
    // balance when there is nothing to draw.
    EXPECT_EQ(callText(calls), std::string(kRingSetup) + kRingTeardown);
    EXPECT_EQ(readGlState(), before);
}

TEST_F(RingDrawing, SelectionRingMatchesTheDataRingWhenDetached) {
    TrackballSetting selection("selection_trackball_interactor");
    for (TrackballSetting* s : {&setting, &selection}) {
        s->environment.modelviewFactors[1] = rotationAboutZ90();
        s->environment.projectionFactors[0] = Matrix::scaling(Vector(0.5f, 1, 1));
        // A point away from the origin, so that a ring drawn there despite being detached would
        // not match.
        s->environment.attachPoint = Vector(0.4f, 0.4f, 0.4f);
    }
    EXPECT_EQ(callText(drawRecorded(*selection.interactor)), callText(drawRecorded(*setting.interactor)));
}

TEST_F(RingDrawing, AttachedSelectionRingSitsAtTheAttachPoint) {
    TrackballSetting selection("selection_trackball_interactor");
    selection.environment.selectionAttached = true;
    selection.environment.attachPoint = Vector(0.3f, -0.2f, 0.4f);
    // All the view and projection matrices are identity here, so the vertices can be compared with
    // the attach point directly.
    const std::vector<RingVertex> vertices = ringVertices(drawRecorded(*selection.interactor));
    ASSERT_EQ(vertices.size(), std::size_t(kRingVertices));
    for (const RingVertex& v : vertices) ASSERT_NEAR(v.z, 0.4f, 1e-6f);
    EXPECT_NEAR(vertices[0].x, 0.3f, 1e-6f);          // straight above the centre
    EXPECT_NEAR(vertices[2 * 90].y, -0.2f, 1e-6f);    // level with it, to the right
    // Height above the centre at 0 degrees equals the distance to its right at 90, so the radius
    // is the same both ways.
    EXPECT_NEAR(vertices[0].y + 0.2f, vertices[2 * 90].x - 0.3f, 1e-6f);  // a circle
}
