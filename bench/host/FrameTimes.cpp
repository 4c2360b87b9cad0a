// bench_host_frames PAIR|STORE.ome.zarr|synthetic:EDGE[:SEED] [--size WxH] [--drag-frames N] [--rest-frames N]
//                   [--png OUT.png] [--views OUT.txt]
//                   [--colormap, --window, --opacity, --mode as render takes them]
//                   [--cache-memory BYTES]
// Times brickvis's own drawing of a data volume in one fresh process, on the
// headless context brickvis renders with, and prints one "name value" line
// per figure:
//   renderer      the OpenGL renderer string, to check that it is llvmpipe
//   first_ms      from the imported volume to its first frame: the scene's
//                 texture upload and one full frame of the volume alone (no
//                 outline, ring or arrow), finished (glFinish)
//   drag_ms       median of N frames during a rotate drag on the data
//                 trackball (the scene told it is interacting): one pointer
//                 move and one finished frame each, overlays included
//   rest_ms       median of N full-detail frames of the volume alone after
//                 the drag, each turned a little further so that no frame
//                 repeats the previous one (of a synthetic volume: each drawn
//                 from the bricks resident, which the turn may leave a level
//                 coarser in places)
//   rest_overlays_ms  the same views drawn with the outline and the ring,
//                 each view drawn both ways one after the other (which goes
//                 first alternates)
//   full_ms       of a synthetic volume or a store, drawn through its cache of bricks:
//                 from the stand-in's placement to the first frame with every
//                 brick at its level, finished
// --png writes the volume alone at the last view; --views writes the views
// of the first frame and of the N rest frames, one a line, each the 16
// numbers of the matrix from voxel coordinates (voxel i spans [i, i + 1)) to
// the eye, by columns: another renderer draws the same pictures from them.
// The import is not timed. The transfer function is render's default but
// for what the options change; the table gives the opacity ramp it gives
// the VTK renderers.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
    std::string views;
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
        } else if (args[i] == "--views") {
            options.views = optionValue(args, i);
        } else if (options.drawing.volume.empty() && args[i].rfind("-", 0) != 0) {
            options.drawing.volume = args[i];
        } else {
            throw std::invalid_argument("unexpected argument " + args[i]);
        }
    }
    if (options.drawing.volume.empty() || options.dragFrames < 1 || options.restFrames < 1)
        throw std::invalid_argument("usage: bench_host_frames PAIR [--size WxH] [--drag-frames N] "
                                    "[--rest-frames N] [--png OUT.png] [--views OUT.txt] [render's transfer options]");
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

// The matrix from the data volume's voxel coordinates to the eye.
Matrix voxelToEye(HostSession& session) {
    Environment& environment = session.environment();
    return environment.modelview() * environment.dataVolumeMatrix();
}

// The volumes alone, as a renderer without overlays draws them.
FigureOverlays volumesAlone() {
    FigureOverlays figure;
    figure.frameOverlays = false;
    return figure;
}

// One finished frame, timed.
double frameTime(HostSession& session, SceneRenderer& scene, const FigureOverlays& overlays) {
    const Clock::time_point start = Clock::now();
    drawSession(scene, session, Trackball::Data, overlays);
    glFinish();
    return millisecondsSince(start);
}

struct RestTimes {
    std::vector<double> alone, overlaid;
    std::vector<Matrix> views;
};

// Full-detail frames, each after a turn of the data volume by a short drag
// that is not timed, drawn without and with the overlays.
RestTimes restFrameTimes(HostSession& session, SceneRenderer& scene, int frames) {
    Interactor& trackball = session.trackball(Trackball::Data);
    RestTimes times;
    for (int i = 0; i < frames; ++i) {
        brickvis::PointerEvent event = pointerAt(0.0f, 0.0f);
        trackball.MousePress(&event);
        event = pointerAt(0.02f, 0.0f);
        trackball.MouseMove(&event);
        trackball.MouseRelease(&event);
        trackball.Update();
        times.views.push_back(voxelToEye(session));
        const bool aloneFirst = i % 2 == 0;
        const double first = frameTime(session, scene, aloneFirst ? volumesAlone() : FigureOverlays());
        const double second = frameTime(session, scene, aloneFirst ? FigureOverlays() : volumesAlone());
        times.alone.push_back(aloneFirst ? first : second);
        times.overlaid.push_back(aloneFirst ? second : first);
    }
    return times;
}

void writeViews(const std::string& path, const std::vector<Matrix>& views) {
    std::ofstream out(path, std::ios::trunc);
    out.precision(9);
    for (const Matrix& view : views) {
        for (int i = 0; i < 16; ++i) out << (i ? " " : "") << view[i];
        out << "\n";
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

struct Figures {
    std::string renderer;
    double first = 0, drag = 0, rest = 0, restOverlaid = 0;
    std::optional<double> full;
};

// Frames as bricks load until the last one drew every brick at its level.
void drawUntilComplete(HostSession& session, SceneRenderer& scene) {
    while (!scene.complete()) {
        scene.loadBricks(Clock::time_point::max());
        drawSession(scene, session, Trackball::Data, volumesAlone());
    }
    glFinish();
}

Figures measure(const Options& options) {
    HeadlessContext context(options.drawing.width, options.drawing.height);
    HostSession session;
    const std::shared_ptr<const paging::BrickSource> paged = pagedSourceFor(options.drawing, holds3DTexture);
    prepareDrawing(session, options.drawing, paged.get());
    std::vector<Matrix> views{voxelToEye(session)};
    const Clock::time_point start = Clock::now();
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(transferToDraw(options.drawing, session.environment()));
    if (paged) scene.setPagedSource(paged, options.drawing.cacheMemory);
    drawSession(scene, session, Trackball::Data, volumesAlone());
    glFinish();
    const double first = millisecondsSince(start);
    std::optional<double> full;
    if (paged) {
        drawUntilComplete(session, scene);
        full = millisecondsSince(start);
    }

    const std::vector<double> drag = dragFrameTimes(session, scene, options.dragFrames);
    const RestTimes rest = restFrameTimes(session, scene, options.restFrames);
    views.insert(views.end(), rest.views.begin(), rest.views.end());
    if (!options.views.empty()) writeViews(options.views, views);
    if (!options.png.empty()) {
        drawSession(scene, session, Trackball::Data, volumesAlone());
        const std::vector<unsigned char> pixels = context.readPixels();
        writePng(options.png, context.width(), context.height(), pixels.data());
    }
    return {reinterpret_cast<const char*>(glGetString(GL_RENDERER)), first, median(drag), median(rest.alone),
            median(rest.overlaid), full};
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
        std::printf("first_ms %.3f\ndrag_ms %.3f\nrest_ms %.3f\nrest_overlays_ms %.3f\n", figures.first, figures.drag,
                    figures.rest, figures.restOverlaid);
        if (figures.full) std::printf("full_ms %.3f\n", *figures.full);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_host_frames: %s\n", error.what());
        return 1;
    }
}
