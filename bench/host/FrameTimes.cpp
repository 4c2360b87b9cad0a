// bench_host_frames PAIR|STORE.ome.zarr|synthetic:EDGE[:SEED] [--size WxH] [--drag-frames N] [--rest-frames N]
//                   [--png OUT.png] [--colormap, --window, --opacity, --mode as render takes them]
//                   [--cache-memory BYTES]
// Times brickvis's own drawing of a data volume in one fresh process, on the
// headless context brickvis renders with, and prints one "name value" line
// per figure:
//   renderer      the OpenGL renderer string, to check that it is llvmpipe
//   first_ms      from the imported volume to its first frame: the scene's
//                 texture upload and one full frame, finished (glFinish)
//   drag_ms       median of N frames during a rotate drag on the data
//                 trackball (the scene told it is interacting): one pointer
//                 move and one finished frame each
//   rest_ms       median of N full-detail frames after the drag, each turned
//                 a little further so that no frame repeats the previous one
//                 (of a synthetic volume: each drawn from the bricks resident,
//                 which the turn may leave a level coarser in places)
//   full_ms       of a synthetic volume or a store, drawn through its cache of bricks:
//                 from the stand-in's placement to the first frame with every
//                 brick at its level, finished
// The import is not timed. The transfer function is render's default but
// for what the options change; the table gives the opacity ramp it gives
// the VTK renderers.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "cli/Arguments.h"
#include "cli/DrawingRequest.h"
#include "cli/PagingOptions.h"
#include "drawing/PagedStandIn.h"
#include "gl/ContextLimits.h"
#include "gl/HeadlessContext.h"
#include "image/Png.h"
#include "hosting/HostSession.h"
#include "drawing/SessionDrawing.h"

namespace {

struct Options {
    DrawingRequest drawing;  // the pair, the size and the transfer function
    int dragFrames = 30;
    int restFrames = 10;
    std::string png;
};

Options parseOptions(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (parseDrawingOption(args, i, options.drawing, kTransferOptions | kSizeOption)) continue;
        if (parsePagingOption(args, i, options.drawing)) continue;
        if (args[i] == "--drag-frames") {
            options.dragFrames = std::stoi(optionValue(args, i));
        } else if (args[i] == "--rest-frames") {
            options.restFrames = std::stoi(optionValue(args, i));
        } else if (args[i] == "--png") {
            options.png = optionValue(args, i);
        } else if (options.drawing.volume.empty() && args[i].rfind("-", 0) != 0) {
            options.drawing.volume = args[i];
        } else {
            throw std::invalid_argument("unexpected argument " + args[i]);
        }
    }
    if (options.drawing.volume.empty() || options.dragFrames < 1 || options.restFrames < 1)
        throw std::invalid_argument("usage: bench_host_frames PAIR [--size WxH] [--drag-frames N] "
                                    "[--rest-frames N] [--png OUT.png] [render's transfer options]");
    return options;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

brickvis::PointerEvent pointerAt(float x, float y) {
    brickvis::PointerEvent event;
    event.x = x;
    event.y = y;
    event.button = 0;
    return event;
}

// A rotate drag of the data trackball, a small turn per frame, as a mouse
// moving steadily across the view sends it.
std::vector<double> dragFrameTimes(HostSession& session, SceneRenderer& scene, int frames) {
    Interactor& trackball = session.trackball(Trackball::Data);
    brickvis::PointerEvent event = pointerAt(-0.3f, 0.0f);
    trackball.MousePress(&event);
    scene.setInteracting(true);
    std::vector<double> times;
    for (int i = 1; i <= frames; ++i) {
        const Clock::time_point start = Clock::now();
        event = pointerAt(-0.3f + 0.6f * float(i) / float(frames), 0.05f * float(i) / float(frames));
        trackball.MouseMove(&event);
        drawSession(scene, session, Trackball::Data);
        glFinish();
        times.push_back(millisecondsSince(start));
    }
    trackball.MouseRelease(&event);
    scene.setInteracting(false);
    return times;
}

// Full-detail frames, each after a turn of the data volume by a short drag
// that is not timed.
std::vector<double> restFrameTimes(HostSession& session, SceneRenderer& scene, int frames) {
    Interactor& trackball = session.trackball(Trackball::Data);
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        brickvis::PointerEvent event = pointerAt(0.0f, 0.0f);
        trackball.MousePress(&event);
        event = pointerAt(0.02f, 0.0f);
        trackball.MouseMove(&event);
        trackball.MouseRelease(&event);
        const Clock::time_point start = Clock::now();
        drawSession(scene, session, Trackball::Data);
        glFinish();
        times.push_back(millisecondsSince(start));
    }
    return times;
}

struct Figures {
    std::string renderer;
    double first = 0, drag = 0, rest = 0;
    std::optional<double> full;
};

// Frames as bricks load until the last one drew every brick at its level.
void drawUntilComplete(HostSession& session, SceneRenderer& scene) {
    while (!scene.complete()) {
        scene.loadBricks(Clock::time_point::max());
        drawSession(scene, session, Trackball::Data);
    }
    glFinish();
}

Figures measure(const Options& options) {
    HeadlessContext context(options.drawing.width, options.drawing.height);
    HostSession session;
    const std::shared_ptr<const paging::BrickSource> paged = pagedSourceFor(options.drawing, holds3DTexture);
    prepareDrawing(session, options.drawing, paged.get());
    const Clock::time_point start = Clock::now();
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(transferToDraw(options.drawing, session.environment()));
    if (paged) scene.setPagedSource(paged, options.drawing.cacheMemory);
    drawSession(scene, session, Trackball::Data);
    glFinish();
    const double first = millisecondsSince(start);
    std::optional<double> full;
    if (paged) {
        drawUntilComplete(session, scene);
        full = millisecondsSince(start);
    }

    const std::vector<double> drag = dragFrameTimes(session, scene, options.dragFrames);
    const std::vector<double> rest = restFrameTimes(session, scene, options.restFrames);
    if (!options.png.empty()) {
        const std::vector<unsigned char> pixels = context.readPixels();
        writePng(options.png, context.width(), context.height(), pixels.data());
    }
    return {reinterpret_cast<const char*>(glGetString(GL_RENDERER)), first, median(drag), median(rest), full};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        Figures figures;
        {
            // The plug-ins' progress lines would mix with the figures.
            QuietStdout quiet;
            figures = measure(options);
        }
        std::printf("renderer %s\n", figures.renderer.c_str());
        std::printf("first_ms %.3f\ndrag_ms %.3f\nrest_ms %.3f\n", figures.first, figures.drag, figures.rest);
        if (figures.full) std::printf("full_ms %.3f\n", *figures.full);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_host_frames: %s\n", error.what());
        return 1;
    }
}
