/*
 * Checks picture and texture sizes against what OpenGL reports, before anything is allocated.
 * requireWithin is plain arithmetic on a limit handed to it, so it also serves limits found
 * without a context; the other checks query the current context and need one.
 */
#include "gl/ContextLimits.h"

#include <GL/glew.h>

#include <stdexcept>
#include <string>

#include "volume/Volume.h"

namespace {

GLint integer(GLenum name) {
    // A failed query writes nothing, so the 0 stays and counts as no limit.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

void requireWithin(const PictureLimit& limit, std::uint32_t width, std::uint32_t height) {
    const std::string refusal = "cannot draw " + sizeText(width, height) + " pixels: " + limit.subject + " at most ";
    const bool wide = limit.width > 0 && width > limit.width, tall = limit.height > 0 && height > limit.height;
    if (wide || tall) throw std::runtime_error(refusal + sizeText(limit.width, limit.height));
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    if (limit.pixels > 0 && std::int64_t(width) * height > limit.pixels)
        throw std::runtime_error(refusal + std::to_string(limit.pixels) + " pixels");
}

void requireDrawableSize(std::uint32_t width, std::uint32_t height) {
    // This query writes two values, so the single-value helper cannot take it.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    requireWithin({"the OpenGL viewport is", viewport[0], viewport[1]}, width, height);
    const GLint texture = integer(GL_MAX_TEXTURE_SIZE);
    requireWithin({"OpenGL 2D textures are", texture, texture}, width, height);
}

void require3DTexture(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    const std::string refusal = "cannot draw " + brickvis::describeVoxels(w, h, d) + ": ";
    const std::int64_t side = integer(GL_MAX_3D_TEXTURE_SIZE);
    if (side > 0 && (w > side || h > side || d > side))
        throw std::runtime_error(refusal + "OpenGL 3D textures are at most " +
                                 brickvis::describeSize(std::uint64_t(side), std::uint64_t(side), std::uint64_t(side)));
    // A proxy allocates nothing; a refusal shows as a width of 0. At 4 bytes a texel, 2048 voxels
    // a side need 32 GiB, which can pass the side check and fail here.
    glTexImage3D(GL_PROXY_TEXTURE_3D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), GLsizei(d), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
    if (width == 0) throw std::runtime_error(refusal + "the OpenGL driver cannot hold them as one 3D texture");
}

bool holds3DTexture(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    try {
        require3DTexture(w, h, d);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}
