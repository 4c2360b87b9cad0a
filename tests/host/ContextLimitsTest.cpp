/*
 * Checks that pictures and volumes beyond the OpenGL limits are refused with a message that names
 * the limit. The first test passes made-up limits to requireWithin and needs no context; the
 * second reads the real limits from a headless context and tries sizes at and just above them.
 * Both turn the outcome into text with refusalOf(), so a pass and a refusal are compared in the
 * same way.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <stdexcept>
#include <string>

#include "gl/ContextLimits.h"
#include "gl/HeadlessContext.h"

namespace {

// The refusal a check throws; empty when it passes.
template <typename Check>
std::string refusalOf(Check check) {
    // Another kind of exception is not caught and fails the test.
    try {
        check();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

GLint integer(GLenum name) {
    // Stays 0 if the query fails, since OpenGL then leaves the variable untouched.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

// Drivers report what they do not limit as 0 (Mesa's pbuffer pixel count).
TEST(ContextLimits, PictureLimitsRefuseOnlyWhatIsBeyondThem) {
    struct Case {
        PictureLimit limit;
        std::uint32_t width, height;
        std::string refusal;
    };
    // The numbers of a limit are the largest width, height and pixel count, and a value of 0 or
    // below sets no bound. With a count of 1000, 40 x 25 is exactly 1000 and passes, while 40 x 26
    // is 1040 and is refused.
    const Case cases[] = {
        {{"the OpenGL pbuffer is", 4096, 4096, 0}, 4096, 4096, ""},
        {{"the OpenGL pbuffer is", 4096, 4096, 0}, 4097, 1,
         "cannot draw 4097 x 1 pixels: the OpenGL pbuffer is at most 4096 x 4096"},
        {{"the OpenGL pbuffer is", 4096, 2048, 0}, 1, 2049,
         "cannot draw 1 x 2049 pixels: the OpenGL pbuffer is at most 4096 x 2048"},
        {{"the OpenGL pbuffer is", 0, 0, 1000}, 40, 25, ""},
        {{"the OpenGL pbuffer is", 0, 0, 1000}, 40, 26,
         "cannot draw 40 x 26 pixels: the OpenGL pbuffer is at most 1000 pixels"},
        {{"the OpenGL viewport is", 0, 0, 0}, 4294967295u, 4294967295u, ""},
        {{"the OpenGL viewport is", -1, -1, -1}, 4294967295u, 1, ""},
        {{"OpenGL 2D textures are", 16384, 0, 0}, 16384, 4294967295u, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(refusalOf([&] { requireWithin(c.limit, c.width, c.height); }), c.refusal);
    }
}

TEST(ContextLimits, SizesAreCheckedAgainstTheCurrentContext) {
    // The context must exist before the limits are queried and stay alive through the checks.
    HeadlessContext context(16, 16);
    // This query fills two values, width and height, so integer() would be too small for it.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const std::string maxViewport = std::to_string(viewport[0]) + " x " + std::to_string(viewport[1]);
    EXPECT_EQ(refusalOf([&] { requireDrawableSize(viewport[0], 1); }), "");
    EXPECT_EQ(refusalOf([&] { requireDrawableSize(viewport[0] + 1, 1); }),
              "cannot draw " + std::to_string(viewport[0] + 1) + " x 1 pixels: the OpenGL viewport is at most " +
                  maxViewport);

    // One number bounds all three axes. It is held in 64 bits, so adding 1 cannot overflow.
    const std::int64_t side = integer(GL_MAX_3D_TEXTURE_SIZE);
    const std::string n = std::to_string(side);
    EXPECT_EQ(refusalOf([&] { require3DTexture(1, 1, side); }), "");
    EXPECT_EQ(refusalOf([&] { require3DTexture(1, side + 1, 1); }),
              "cannot draw 1 x " + std::to_string(side + 1) + " x 1 voxels: OpenGL 3D textures are at most " + n +
                  " x " + n + " x " + n);
}
