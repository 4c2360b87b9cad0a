#pragma once

#include <cstdint>
#include <string>

// The sizes an OpenGL context can draw into and hold. Beyond them a driver
// may crash or quietly clip, so the host asks before it allocates; each check
// throws std::runtime_error with one line naming the size and the limit.

// One limit on the pictures a context can draw, as the driver reports it: a
// value of 0 or less limits nothing.
struct PictureLimit {
    const char* subject;  // what is limited, with its verb: "the OpenGL viewport is"
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixels = 0;
};

// "W x H", as the messages write the size of a picture (brickvis::describeSize
// writes the size of a grid of voxels).
std::string sizeText(std::int64_t width, std::int64_t height);

// Whether a width x height picture lies within the limit.
void requireWithin(const PictureLimit& limit, std::uint32_t width, std::uint32_t height);

// Whether the current context can draw width x height pixels: its viewport
// and its 2D texture size (Mesa's colour buffers are textures).
void requireDrawableSize(std::uint32_t width, std::uint32_t height);

// Whether the current context can hold an RGBA8 3D texture of w x h x d
// texels: GL_MAX_3D_TEXTURE_SIZE along each axis, then the driver's answer
// for the whole texture (a proxy texture), which covers its size in bytes.
void require3DTexture(std::uint32_t w, std::uint32_t h, std::uint32_t d);

// require3DTexture as a question: whether the current context holds such a texture.
bool holds3DTexture(std::uint32_t w, std::uint32_t h, std::uint32_t d);
