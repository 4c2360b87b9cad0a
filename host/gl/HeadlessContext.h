#pragma once

#include <cstdint>
#include <vector>

// An off-screen OpenGL compatibility-profile context of a fixed size, made
// current on construction: EGL on Mesa's surfaceless platform, a pbuffer with
// RGBA8 colour and a 24-bit depth buffer, and GLEW initialised, so that
// immediate mode and glBlendFuncSeparate work as in an on-screen host.
// Several may exist; makeCurrent picks the one to draw with. Throws
// std::runtime_error saying which step failed, or naming the limit when the
// size is more than the pbuffer or OpenGL can give (ContextLimits.h), and
// OutOfMemory when the picture's buffers do not fit in memory.
class HeadlessContext {
public:
    HeadlessContext(std::uint32_t width, std::uint32_t height);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    void makeCurrent();

    // The colour buffer as 8-bit RGBA, rows from the top down (the order
    // writePng takes); finishes drawing first.
    std::vector<unsigned char> readPixels() const;

private:
    void release();

    std::uint32_t width_;
    std::uint32_t height_;
    // EGL handles, kept opaque so that EGL's headers stay out of this one.
    void* display_ = nullptr;
    void* surface_ = nullptr;
    void* context_ = nullptr;
};
