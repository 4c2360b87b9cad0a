#include "gl/HeadlessContext.h"

#include <GL/glew.h>

#include "gl/ContextLimits.h"
#include "image/RowOrder.h"
#include "volume/MemoryBudget.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void fail(const char* step) {
    char message[128];
    std::snprintf(message, sizeof message, "headless OpenGL: %s failed (EGL error 0x%04x)", step,
                  unsigned(eglGetError()));
    throw std::runtime_error(message);
}

// The display is initialised once and kept for the life of the process: EGL
// hands out the same display to every caller, and terminating it would unload
// the driver under any other context still in use.
EGLDisplay initialiseSurfacelessDisplay() {
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) fail("eglGetPlatformDisplayEXT lookup");
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) fail("surfaceless display");
    if (!eglInitialize(display, nullptr, nullptr)) fail("eglInitialize");
    return display;
}

EGLDisplay surfacelessDisplay() {
    static const EGLDisplay display = initialiseSurfacelessDisplay();
    return display;
}

EGLConfig rgba8DepthConfig(EGLDisplay display) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                 EGL_DEPTH_SIZE,   24,              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) fail("eglChooseConfig");
    return config;
}

// Debian's GLEW also looks for a GLX display after loading the core entry
// points; under EGL there is none, which is harmless as long as the entry
// points are there.
void initialiseGlew() {
    const GLenum result = glewInit();
    if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY)
        throw std::runtime_error(std::string("headless OpenGL: glewInit failed: ") +
                                 reinterpret_cast<const char*>(glewGetErrorString(result)));
    if (!glBlendFuncSeparate) throw std::runtime_error("headless OpenGL: glBlendFuncSeparate is missing");
}

// The pbuffer limits of the config. Mesa reports a width and height but no
// pixel count (0), which is no limit.
PictureLimit pbufferLimit(EGLDisplay display, EGLConfig config) {
    EGLint width = 0, height = 0, pixels = 0;
    eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_WIDTH, &width);
    eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_HEIGHT, &height);
    eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_PIXELS, &pixels);
    return {"the OpenGL pbuffer is", width, height, pixels};
}

// The colour and depth buffers of the pbuffer and readPixels' two copies of
// the picture.
std::uint64_t pictureBytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t(width) * height * 16; }

}  // namespace

// The size is checked against the config's pbuffer limits, then, with the
// context current without a surface, against what OpenGL can draw, before
// the pbuffer is made: a driver asked for more may crash or clip the picture.
HeadlessContext::HeadlessContext(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    EGLDisplay display = surfacelessDisplay();
    display_ = display;
    try {
        const EGLConfig config = rgba8DepthConfig(display);
        requireWithin(pbufferLimit(display, config), width, height);
        if (!eglBindAPI(EGL_OPENGL_API)) fail("eglBindAPI(EGL_OPENGL_API)");
        const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, compatibility);
        if (context_ == EGL_NO_CONTEXT) fail("eglCreateContext");
        makeCurrent();
        initialiseGlew();
        requireDrawableSize(width, height);
        brickvis::requireMemory(pictureBytes(width, height),
                      "drawing a " + std::to_string(width) + " x " + std::to_string(height) + " picture");
        const EGLint pbuffer[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
        surface_ = eglCreatePbufferSurface(display, config, pbuffer);
        if (surface_ == EGL_NO_SURFACE) fail("eglCreatePbufferSurface");
        makeCurrent();
        glViewport(0, 0, GLsizei(width), GLsizei(height));
    } catch (...) {
        release();
        throw;
    }
}

HeadlessContext::~HeadlessContext() { release(); }

void HeadlessContext::release() {
    if (!display_) return;
    // Another context may be the current one; it stays current.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    if (surface_) eglDestroySurface(display_, surface_);
    display_ = nullptr;
}

void HeadlessContext::makeCurrent() {
    if (!eglMakeCurrent(display_, surface_, surface_, context_)) fail("eglMakeCurrent");
}

std::vector<unsigned char> HeadlessContext::readPixels() const {
    const std::size_t row = std::size_t(width_) * 4;
    std::vector<unsigned char> bottomUp(row * height_);
    glFinish();
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glPopClientAttrib();
    return flippedRows(bottomUp, row);
}
