// bench_host_frames PAIR|STORE.ome.zarr|synthetic:EDGE[:SEED] [--size WxH] [--drag-frames N] [--rest-frames N]
//                   [--png OUT.png] [--views OUT.txt]
//                   [--colormap, --window, --opacity, --mode as render takes them]
//                   [--cache-memory BYTES] [--zoom VOXELS]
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
//   first_clock_s of a paged source: the monotonic clock (CLOCK_MONOTONIC, in
//                 seconds) when its first frame had finished, for the caller
//                 to time the process from its start to that picture
//   settle_ms     of a paged source: from the release of the drag to the
//                 first frame at rest with every brick at its level again
//                 (the drag draws a level coarser), finished
// With --zoom VOXELS, after the rest frames the view is clipped to the
// VOXELS^3 (level-0) voxels at the volume's centre and scaled up by EDGE /
// VOXELS about it (EDGE its largest extent), so that the region fills the
// view as the whole volume did:
//   zoom_ms       from the zoomed view's first frame to its first frame with
//                 every brick at its level, finished
//   zoom_level    of a paged source: the finest level that view asks for,
//                 zoom_voxel_pixels the most pixels one of its voxels then covers
// --png writes the volume alone at the last view (the zoomed one with
// --zoom); --views writes the views of the first frame and of the N rest
// frames, one a line, each the 16 numbers of the matrix from voxel
// coordinates (voxel i spans [i, i + 1)) to the eye, by columns: another
// renderer draws the same pictures from them.
// The import is not timed. The transfer function is render's default but
// for what the options change; the table gives the opacity ramp it gives
// the VTK renderers.
#include <GL/glew.h>

#include <algorithm>
#include <array>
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
#include "paging/LevelSelection.h"
#include "scene/Clipping.h"
#include "scene/PagedVolume.h"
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
    std::int64_t zoom = 0;  // the edge of the region zoomed into, in level-0 voxels; 0 for none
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
        } else if (args[i] == "--zoom") {
            options.zoom = std::stoll(optionValue(args, i));
        } else if (options.drawing.volume.empty() && args[i].rfind("-", 0) != 0) {
            options.drawing.volume = args[i];
        } else {
            throw std::invalid_argument("unexpected argument " + args[i]);
        }
    }
    if (options.drawing.volume.empty() || options.dragFrames < 1 || options.restFrames < 1 || options.zoom < 0)
        throw std::invalid_argument("usage: bench_host_frames PAIR [--size WxH] [--drag-frames N] "
                                    "[--rest-frames N] [--png OUT.png] [--views OUT.txt] [--zoom VOXELS] "
                                    "[render's transfer options]");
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

struct ZoomFigures {
    double milliseconds = 0;
    std::optional<int> finestLevel;
    double voxelPixels = 0;
};

struct Figures {
    std::string renderer;
    double first = 0, drag = 0, rest = 0, restOverlaid = 0;
    std::optional<double> full, firstClock, settle;
    std::optional<ZoomFigures> zoom;
};

// Frames as bricks load until the last one drew every brick at its level.
void drawUntilComplete(HostSession& session, SceneRenderer& scene) {
    while (!scene.complete()) {
        scene.loadBricks(Clock::time_point::max());
        drawSession(scene, session, Trackball::Data, volumesAlone());
    }
    glFinish();
}

double secondsOfClock(Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

// From the end of a drag to the first frame at rest with every brick at its
// level: the drag's last frame was complete at the drag's coarser levels.
double settleTime(HostSession& session, SceneRenderer& scene) {
    const Clock::time_point start = Clock::now();
    drawSession(scene, session, Trackball::Data, volumesAlone());
    drawUntilComplete(session, scene);
    return millisecondsSince(start);
}

// The (level-0) extent of the volume drawn: the paged source's, or the data volume's.
paging::Extent drawnExtent(Environment& environment, const paging::BrickSource* paged) {
    if (paged) return paged->layout().extent();
    const DataVolume& volume = environment.currentDataVolume();
    return {volume.width(), volume.height(), volume.depth()};
}

// The voxels of the edge^3 region at the centre of a volume of extent.
Clipping centralRegion(const paging::Extent& extent, std::int64_t edge) {
    std::array<float, 6> box{};
    for (int axis = 0; axis < 3; ++axis) {
        const std::int64_t low = std::max<std::int64_t>(0, (extent[axis] - edge) / 2);
        box[axis] = float(low);
        box[axis + 3] = float(std::min(extent[axis], low + edge));
    }
    Clipping clipping;
    clipping.box = box;
    return clipping;
}

// Scales the data volume by factor about its centre, in the world.
void scaleDataVolume(Environment& environment, float factor) {
    const DataVolume& standIn = environment.currentDataVolume();
    const Vector middle(standIn.width() / 2.0, standIn.height() / 2.0, standIn.depth() / 2.0);
    const Vector centre = environment.dataVolumeMatrix().transformPoint(middle);
    const Matrix aboutCentre = Matrix::translation(centre) * Matrix::scaling(Vector(factor, factor, factor)) *
                               Matrix::translation(-centre);
    Matrix& placement = environment.dataVolumeMatrices[environment.currentDataVolumeIndex];
    placement = environment.volumeMatrixPre.inverse() * aboutCentre * environment.volumeMatrixPre * placement;
}

// The finest level the current view asks of the source at rest, and the
// most pixels one of the voxels it asks for covers.
ZoomFigures levelsAsked(HostSession& session, const paging::BrickSource& source, const Clipping& clipping,
                        const Options& options) {
    Environment& environment = session.environment();
    const DataVolume& standIn = environment.currentDataVolume();
    const std::uint32_t dims[3] = {standIn.width(), standIn.height(), standIn.depth()};
    paging::SelectionOptions selection;
    selection.clippedAway = [&clipping](const std::array<std::array<double, 3>, 2>& region) {
        return clipsAway(clipping, region);
    };
    const paging::Camera camera{environment.projection(), options.drawing.width, options.drawing.height};
    ZoomFigures figures;
    int finest = source.layout().coarsestLevel();
    for (const paging::SelectedBrick& brick :
         paging::selectBricks(source, camera, voxelToEye(session) * pagedToStandIn(source, dims), selection)) {
        finest = std::min(finest, brick.key.level);
        figures.voxelPixels = std::max(figures.voxelPixels, brick.voxelPixels);
    }
    figures.finestLevel = finest;
    return figures;
}

// The view clipped to the central edge^3 region and scaled up until that
// region spans what the whole volume did, drawn until every brick is at its
// level: how long that took.
double zoomInto(HostSession& session, SceneRenderer& scene, const paging::Extent& extent, std::int64_t edge) {
    const std::int64_t largest = std::max({extent[0], extent[1], extent[2]});
    const Clipping clipping = centralRegion(extent, edge);
    scene.setClipping(clipping);
    scaleDataVolume(session.environment(), float(double(largest) / double(edge)));
    const Clock::time_point start = Clock::now();
    drawSession(scene, session, Trackball::Data, volumesAlone());
    drawUntilComplete(session, scene);
    return millisecondsSince(start);
}

Figures measure(const Options& options) {
    HeadlessContext context(options.drawing.width, options.drawing.height);
    HostSession session;
    const std::shared_ptr<const paging::BrickSource> paged = pagedSourceFor(options.drawing, holds3DTexture);
    prepareDrawing(session, options.drawing, paged.get());
    std::vector<Matrix> views{voxelToEye(session)};
    const Clock::time_point start = Clock::now();
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(transferToDraw(options.drawing, session.environment(), paged.get()));
    if (paged) scene.setPagedSource(paged, options.drawing.cacheMemory);
    drawSession(scene, session, Trackball::Data, volumesAlone());
    glFinish();
    Figures figures;
    figures.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    figures.first = millisecondsSince(start);
    if (paged) {
        figures.firstClock = secondsOfClock(Clock::now());
        drawUntilComplete(session, scene);
        figures.full = millisecondsSince(start);
    }

    figures.drag = median(dragFrameTimes(session, scene, options.dragFrames));
    if (paged) figures.settle = settleTime(session, scene);
    const RestTimes rest = restFrameTimes(session, scene, options.restFrames);
    figures.rest = median(rest.alone);
    figures.restOverlaid = median(rest.overlaid);
    views.insert(views.end(), rest.views.begin(), rest.views.end());
    if (!options.views.empty()) writeViews(options.views, views);
    if (options.zoom > 0) {
        const double zoomed = zoomInto(session, scene, drawnExtent(session.environment(), paged.get()), options.zoom);
        figures.zoom = paged ? levelsAsked(session, *paged, scene.clipping(), options) : ZoomFigures();
        figures.zoom->milliseconds = zoomed;
    }
    if (!options.png.empty()) {
        drawSession(scene, session, Trackball::Data, volumesAlone());
        const std::vector<unsigned char> pixels = context.readPixels();
        writePng(options.png, context.width(), context.height(), pixels.data());
    }
    return figures;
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
        if (figures.firstClock) std::printf("first_clock_s %.6f\n", *figures.firstClock);
        if (figures.settle) std::printf("settle_ms %.3f\n", *figures.settle);
        if (figures.zoom) std::printf("zoom_ms %.3f\n", figures.zoom->milliseconds);
        if (figures.zoom && figures.zoom->finestLevel)
            std::printf("zoom_level %d\nzoom_voxel_pixels %.3f\n", *figures.zoom->finestLevel,
                        figures.zoom->voxelPixels);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_host_frames: %s\n", error.what());
        return 1;
    }
}
