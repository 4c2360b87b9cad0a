#include <GL/glew.h>
#include <gtest/gtest.h>

#include "gl/GlRecorder.h"
#include "gl/HeadlessContext.h"

// The headless layer itself: a cleared colour reads back, top row first, and
// the recorder sees the immediate-mode calls and glBlendFuncSeparate while
// they still reach Mesa.

TEST(HeadlessGl, ClearReadsBackTopDown) {
    HeadlessContext context(4, 2);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 1, 4, 1);  // the top row in GL's bottom-up numbering
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    const std::vector<unsigned char> pixels = context.readPixels();
    ASSERT_EQ(pixels.size(), 4u * 2u * 4u);
    const std::vector<unsigned char> blue = {0, 0, 255, 255}, red = {255, 0, 0, 255};
    EXPECT_EQ(std::vector<unsigned char>(pixels.begin(), pixels.begin() + 4), blue);
    EXPECT_EQ(std::vector<unsigned char>(pixels.end() - 4, pixels.end()), red);
}

TEST(HeadlessGl, RecorderSeesCallsAndForwardsThem) {
    HeadlessContext context(8, 8);
    std::string text;
    {
        GlRecording recording;
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        text = callText(recording.calls());
    }
    EXPECT_EQ(text,
              "glEnable(GL_BLEND)\n"
              "glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA)\n"
              "glDepthMask(GL_FALSE)\n");
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint blendSrcAlpha = 0;
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    EXPECT_EQ(blendSrcAlpha, GL_ONE);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_FALSE);
}
