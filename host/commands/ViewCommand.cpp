#include <GL/glew.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/DrawingRequest.h"
#include "cli/PagingOptions.h"
#include "drawing/PagedStandIn.h"
#include "drawing/SessionDrawing.h"
#include "gl/ContextLimits.h"
#include "gl/HeadlessContext.h"
#include "image/Png.h"
#include "image/RowOrder.h"
#include "hosting/HostSession.h"
#include "paging/SyntheticSource.h"
#include "scene/Attachment.h"
#include "scene/ColorMaps.h"
#include "scene/PagedVolume.h"
#include "viewer/ViewerControls.h"
#include "viewer/VoxelProbe.h"
#include "volume/MemoryBudget.h"

namespace {

const std::string kUsage = std::string(
    "usage: brickvis view FILE.datavolume.brk|STORE.ome.zarr|synthetic:EDGE[:SEED] [--size WxH]\n"
    "                     [--select RULE] [--selection SEL.selectionvolume.brk] [--attach X,Y[,Z]]\n"
    "                     [--drag DRAG]... [--turn DEGREES] [--colormap NAME]\n"
    "                     [--window LOW:HIGH] [--opacity LOW:HIGH] [--mode MODE]\n"
    "                     [--overlays all|none] [--scale-bar] [--axes] [--clip CLIP]...\n"
    "\n"
    "Opens a window on the data volume, imported through the data volume importer.\n"
    "The mouse drives the current trackball: left button turns, middle button moves\n"
    "(or, with the selection attached, moves the attach point), right button scales.\n"
    "The voxel under the resting or moving mouse (the first its ray meets that the\n"
    "picture shows) is printed as it changes, with its position in the volume's\n"
    "units and its w; a left click with Shift picks it, and every second pick\n"
    "draws the line from the one before and prints its length.\n"
    "Keys change the picture live from where the options below set it, and print\n"
    "the new value; values move in round steps near a twentieth of the data's range\n"
    "of w, as far as that range or the values the options started them at, and each\n"
    "range's low end stays below its high end. A threshold key makes the selection\n"
    "anew from the data. --attach, --drag and --turn place the volumes before the\n"
    "window opens, as render places them: the window starts from render's picture.\n"
    "A synthetic:EDGE[:SEED] volume, an OME-Zarr store or a pair too large to import\n"
    "whole is drawn through a cache of its bricks, as render draws it: at once from\n"
    "the bricks resident, refined while the mouse rests.\n"
    "\n") + viewerKeyList("  ") +
    "\n"
    "  --size WxH       window size in pixels (default 800x600), at most what the\n"
    "                   OpenGL viewport can be\n"
    "  --select RULE    threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1, as for render;\n"
    "                   a threshold is where the threshold keys start\n"
    "  --selection SEL  import the selection volume pair SEL.selectionvolume.brk\n"
    "                   after the data volume\n"
    "  --attach X,Y[,Z] attach the selection at this point, as for render\n"
    "  --drag DRAG      a scripted drag, as for render (repeat for several)\n"
    "  --turn DEGREES   turn the data volume after the drags, as for render\n" +
    transferOptionsUsage() + figureOptionsUsage(false) + clipOptionUsage() +
    "  --cache-memory BYTES, --dense-memory BYTES, --level N, --frame T, --channel C\n"
    "                   as for render\n";

// FILE without its data pair ending (and the "." before it), letter case ignored.
std::string baseName(const std::string& file) {
    const std::string suffix = brickfile::DataPair::kSuffix;
    std::string base = file;
    if (brickfile::DataPair::matches(file)) base.resize(file.size() - suffix.size());
    if (!base.empty() && base.back() == '.') base.pop_back();
    // A synthetic volume's pictures go into the current folder: synthetic-EDGE-SEED-view-N.png.
    if (paging::parseSyntheticName(file)) std::replace(base.begin(), base.end(), ':', '-');
    return base;
}

// The window's colour buffer as RGBA rows from the top down.
std::vector<unsigned char> windowPixels(std::uint32_t width, std::uint32_t height) {
    const std::size_t row = std::size_t(width) * 4;
    brickvis::requireMemory(2 * row * height, "a picture of the window");
    std::vector<unsigned char> bottomUp(row * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    return flippedRows(bottomUp, row);
}

// A fatal error of freeglut (no display, say) in brickvis's own line.
// freeglut cannot go on once this returns, so the process ends here, as it
// does when freeglut reports the error itself.
[[noreturn]] void reportWindowSystemError(const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::cerr << "brickvis: " << text << std::endl;
    std::exit(1);
}

// Connects to the display.
void openDisplay() {
    int argc = 1;
    char name[] = "brickvis";
    char* argv[] = {name, nullptr};
    glutInitErrorFunc(reportWindowSystemError);
    glutInit(&argc, argv);
}

// Whether OpenGL holds one 3D texture of the size, asked before the window
// is open of a headless context of the same driver.
bool holds3DTextureOnTheSide(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    const HeadlessContext probe(16, 16);
    return holds3DTexture(width, height, depth);
}

// A paged source's level-0 voxels along each axis, which clip faces move within.
std::array<float, 3> levelZeroExtent(const paging::BrickSource& paged) {
    const paging::Extent& extent = paged.layout().extent();
    return {float(extent[0]), float(extent[1]), float(extent[2])};
}

// The window and its event handlers; GLUT's callbacks reach the one viewer
// through a static pointer.
class Viewer {
public:
    // Without a display the viewer can do nothing with the volumes: it says
    // so before they are imported, after a name no importer accepts (a usage
    // error, as in every command).
    explicit Viewer(const DrawingRequest& drawing)
        : file_(drawing.volume), base_(baseName(drawing.volume)),
          paged_(pagedSourceFor(drawing, holds3DTextureOnTheSide)),
          cacheMemory_(drawing.cacheMemory), select_(drawing.select), figure_(drawing.figure) {
        if (!paged_) session_.importerAccepting(drawing.volume);
        if (!drawing.selectionPair.empty()) session_.importerAccepting(drawing.selectionPair);
        openDisplay();
        trackball_ = prepareDrawing(session_, drawing, paged_.get());
        figure_.voxels = drawnVoxels(session_.environment(), paged_.get());
        if (figure_.axes) figure_.axisLetters = axisLettersFor(drawing);
        const std::array<float, 3> pagedExtent = paged_ ? levelZeroExtent(*paged_) : std::array<float, 3>{};
        controls_.emplace(session_.environment(), transferToDraw(drawing, session_.environment(), paged_.get()),
                          colormapNames(), drawing.select.value_or(SelectionRule()), drawing.clipping,
                          paged_ ? &pagedExtent : nullptr,
                          paged_ ? std::optional<float>(valueScaleOf(*paged_).high) : std::nullopt);
    }

    // Opens the window on the display openDisplay connected to.
    void run() {
        glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
        glutInitDisplayMode(GLUT_RGBA | GLUT_ALPHA | GLUT_DOUBLE | GLUT_DEPTH);
        glutInitWindowPosition(0, 0);
        glutInitWindowSize(int(session_.width()), int(session_.height()));
        window_ = glutCreateWindow(("brickvis view " + file_).c_str());
        try {
            prepareScene();
        } catch (...) {
            glutDestroyWindow(window_);
            throw;
        }
        active_ = this;
        glutDisplayFunc([] { guarded([] { active_->display(); }); });
        glutReshapeFunc([](int w, int h) { guarded([=] { active_->reshape(w, h); }); });
        glutMouseFunc([](int button, int state, int x, int y) {
            guarded([=] { active_->mouse(button, state, x, y); });
        });
        glutMotionFunc([](int x, int y) { guarded([=] { active_->motion(x, y); }); });
        glutPassiveMotionFunc([](int x, int y) { guarded([=] { active_->hover(x, y); }); });
        glutKeyboardFunc([](unsigned char key, int, int) { guarded([=] { active_->key(key); }); });
        // The trackball the mouse drives first: the one the drags or --attach left current.
        printTrackball();
        glutMainLoop();
        scene_.reset();
        active_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // The window's context must be able to draw the requested size and hold
    // the volume before anything is drawn: a driver asked for more may crash
    // or clip the picture.
    void prepareScene() {
        const GLenum glew = glewInit();
        if (glew != GLEW_OK)
            throw std::runtime_error(std::string("glewInit failed: ") +
                                     reinterpret_cast<const char*>(glewGetErrorString(glew)));
        requireDrawableSize(session_.width(), session_.height());
        scene_ = std::make_unique<SceneRenderer>(session_.environment());
        scene_->setTransferFunction(controls_->transfer());
        scene_->setClipping(controls_->clipping());
        if (paged_) scene_->setPagedSource(paged_, cacheMemory_);
        if (paged_ && select_) scene_->setPagedSelection(*select_);
    }

    // No exception may unwind through GLUT's C frames: the first one ends the
    // main loop and run() throws it on once the loop has returned. GLUT may
    // still deliver events before the loop returns; after a failure none is
    // handled (no frame is drawn into a window that was refused).
    template <typename Handler>
    static void guarded(const Handler& handler) {
        if (active_->failure_) return;
        try {
            handler();
        } catch (...) {
            active_->failure_ = std::current_exception();
            glutLeaveMainLoop();
        }
    }

    void display() {
        drawSession(*scene_, session_, trackball_, figure_);
        if (screenshotPending_) writeScreenshot();
        glutSwapBuffers();
        if (!scene_->complete() && heldButtons_ == 0 && !refining_) {
            refining_ = true;
            glutTimerFunc(kRefineMilliseconds, [](int) { guarded([] { active_->refine(); }); }, 0);
        }
    }

    // While the mouse rests, the bricks the last frame waits for are let in
    // for a moment, and the frame is drawn again with them.
    void refine() {
        refining_ = false;
        scene_->loadBricks(std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefineMilliseconds));
        glutPostRedisplay();
    }

    // A picture that cannot be written is reported and the window stays open.
    void writeScreenshot() {
        screenshotPending_ = false;
        const std::string png = base_ + "-view-" + std::to_string(++screenshots_) + ".png";
        try {
            const std::vector<unsigned char> pixels = windowPixels(session_.width(), session_.height());
            writePng(png, session_.width(), session_.height(), pixels.data());
            answers() << "wrote " << png << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "brickvis: " << e.what() << std::endl;
        }
    }

    // A window resized beyond what the context can draw ends the viewer with
    // the refusal a --size that large gets, before a frame of that size is
    // drawn (a driver may crash on it, or take gigabytes and minutes).
    void reshape(int width, int height) {
        if (width <= 0 || height <= 0) return;
        requireDrawableSize(std::uint32_t(width), std::uint32_t(height));
        resizeView(session_, std::uint32_t(width), std::uint32_t(height));
        redrawIfAsked();
    }

    brickvis::PointerEvent eventAt(int x, int y) const {
        brickvis::PointerEvent event;
        event.x = 2.0f * (x + 0.5f) / float(session_.width()) - 1.0f;
        event.y = 1.0f - 2.0f * (y + 0.5f) / float(session_.height());
        event.button = button_;
        return event;
    }

    // GLUT numbers the left, middle and right buttons 0, 1, 2, as the
    // trackballs do; the wheel's buttons are not passed on.
    void mouse(int button, int state, int x, int y) {
        if (button > GLUT_RIGHT_BUTTON) return;
        if (takenByPick(button, state, x, y)) return;
        button_ = button;
        const brickvis::PointerEvent event = eventAt(x, y);
        Interactor& interactor = session_.trackball(trackball_);
        if (state == GLUT_DOWN)
            interactor.MousePress(&event);
        else
            interactor.MouseRelease(&event);
        holdButton(button, state == GLUT_DOWN);
        redrawIfAsked();
    }

    // The scene may draw less while any button is held; the frame after the
    // last release is drawn in full.
    void holdButton(int button, bool down) {
        const bool wasDragging = heldButtons_ != 0;
        if (down)
            heldButtons_ |= 1u << button;
        else
            heldButtons_ &= ~(1u << button);
        const bool dragging = heldButtons_ != 0;
        if (dragging == wasDragging) return;
        scene_->setInteracting(dragging);
        if (!dragging) glutPostRedisplay();
    }

    // A left click with Shift held picks the voxel there for a measure,
    // instead of driving the trackball; its release is the pick's too.
    bool takenByPick(int button, int state, int x, int y) {
        if (button != GLUT_LEFT_BUTTON) return false;
        if (state == GLUT_UP) return std::exchange(picking_, false);
        if (!(glutGetModifiers() & GLUT_ACTIVE_SHIFT)) return false;
        picking_ = true;
        const brickvis::PointerEvent event = eventAt(x, y);
        Environment& environment = session_.environment();
        if (probe_.pick(environment, controls_->transfer(), figureVoxels(environment, figure_), event.x, event.y,
                        answers())) {
            figure_.measure = probe_.measure();
            glutPostRedisplay();
        }
        return true;
    }

    void hover(int x, int y) {
        const brickvis::PointerEvent event = eventAt(x, y);
        Environment& environment = session_.environment();
        probe_.hover(environment, controls_->transfer(), figureVoxels(environment, figure_), event.x, event.y,
                     answers());
    }

    void motion(int x, int y) {
        const brickvis::PointerEvent event = eventAt(x, y);
        session_.trackball(trackball_).MouseMove(&event);
        redrawIfAsked();
    }

    void key(unsigned char key) {
        switch (key) {
            case 't':
                trackball_ = trackball_ == Trackball::Data ? Trackball::Selection : Trackball::Data;
                printTrackball();
                break;
            case 'a':
                setSelectionAttached(session_.environment(), !session_.environment().selectionAttached);
                answers() << "selection " << (session_.environment().selectionAttached ? "attached" : "detached")
                          << std::endl;
                break;
            case 'e':
                exportBoth();
                break;
            case 'p':
                screenshotPending_ = true;
                break;
            case 'q':
            case 27:
                // Destroying the window first lets the driver free its buffers.
                glutDestroyWindow(window_);
                glutLeaveMainLoop();
                return;
            default:
                applyControl(controls_->press(key, answers(), std::cerr));
                return;
        }
        glutPostRedisplay();
    }

    // Hands what a control key changed to the scene and redraws.
    void applyControl(KeyEffect effect) {
        switch (effect) {
            case KeyEffect::TransferChanged:
                scene_->setTransferFunction(controls_->transfer());
                break;
            case KeyEffect::SelectionChanged:
                scene_->uploadSelection();
                if (paged_) scene_->setPagedSelection(controls_->threshold());
                break;
            case KeyEffect::ClippingChanged:
                scene_->setClipping(controls_->clipping());
                break;
            case KeyEffect::NotMine:
            case KeyEffect::Unchanged:
                return;
        }
        glutPostRedisplay();
    }

    // A failed export is reported in one line and the window stays open.
    void exportBoth() {
        const std::string saved = base_ + "-saved";
        for (const std::string& name :
             {brickfile::DataPair::brickFileNamed(saved), brickfile::SelectionPair::brickFileNamed(saved)}) {
            try {
                session_.exportVolume(name);
                answers() << "wrote " << name << std::endl;
            } catch (const PluginFailure&) {
                // The exporter has written that line.
            } catch (const std::exception& e) {
                std::cerr << "brickvis: " << e.what() << std::endl;
            }
        }
    }

    void printTrackball() const {
        answers() << "trackball: " << (trackball_ == Trackball::Data ? "data" : "selection") << std::endl;
    }

    void redrawIfAsked() {
        if (session_.takeRedraw()) glutPostRedisplay();
    }

    // How long the viewer waits for bricks before it draws again.
    static constexpr int kRefineMilliseconds = 40;

    static Viewer* active_;
    std::string file_;
    std::string base_;
    std::shared_ptr<const paging::BrickSource> paged_;
    std::uint64_t cacheMemory_ = 0;
    // The rule the selection is made by until a threshold key makes another.
    std::optional<SelectionRule> select_;
    FigureOverlays figure_;
    VoxelProbe probe_;
    bool picking_ = false;
    bool refining_ = false;
    HostSession session_;
    // Made once the volumes are imported: the key scale is the data's range.
    std::optional<ViewerControls> controls_;
    std::unique_ptr<SceneRenderer> scene_;
    Trackball trackball_ = Trackball::Data;
    int window_ = 0;
    int button_ = 0;
    unsigned heldButtons_ = 0;
    bool screenshotPending_ = false;
    int screenshots_ = 0;
    std::exception_ptr failure_;
};

Viewer* Viewer::active_ = nullptr;

// The drags are played before the window opens; the mouse goes on from there.
DrawingRequest parseArguments(const std::vector<std::string>& args) {
    DrawingRequest drawing;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (parseDrawingOption(args, i, drawing, kAllDrawingOptions & ~kMeasureOption)) continue;
        if (parsePagingOption(args, i, drawing, kCacheMemoryOption | kDenseMemoryOption | kStoreImageOptions))
            continue;
        if (args[i].rfind("-", 0) == 0) unknownOption(args[i]);
        files.push_back(args[i]);
    }
    requireFiles("view", files, {"FILE.datavolume.brk"});
    drawing.volume = files[0];
    requireDrawableRequest(drawing);
    return drawing;
}

int runView(const std::vector<std::string>& args) {
    Viewer(parseArguments(args)).run();
    return 0;
}

const CommandRegistration registration({"view", "open a window on a data volume and drive the trackballs",
                                        kUsage.c_str(), runView, false});

}  // namespace
