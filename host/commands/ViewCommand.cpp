#include <GL/glew.h>
#include <GL/freeglut.h>

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "brickfile/BrickFile.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/SelectionOption.h"
#include "gl/ContextLimits.h"
#include "image/Png.h"
#include "image/RowOrder.h"
#include "plugins/HostSession.h"
#include "scene/Attachment.h"
#include "scene/Camera.h"
#include "scene/SceneRenderer.h"
#include "volume/MemoryBudget.h"

using namespace brickvis;

namespace {

const char kUsage[] =
    "usage: brickvis view FILE.datavolume.brk [--size WxH] [--select RULE]\n"
    "\n"
    "Opens a window on the data volume, imported through the data volume importer.\n"
    "The mouse drives the current trackball: left button turns, middle button moves\n"
    "(or, with the selection attached, moves the attach point), right button scales.\n"
    "\n"
    "  t        switch between the data and the selection trackball\n"
    "  a        attach the selection to where it is shown, or detach it\n"
    "  e        export both volumes next to FILE, as NAME-saved.datavolume.brk and\n"
    "           NAME-saved.selectionvolume.brk\n"
    "  p        write the window's picture next to FILE as NAME-view-N.png\n"
    "  q, Esc   quit\n"
    "\n"
    "  --size WxH       window size in pixels (default 800x600), at most what the\n"
    "                   OpenGL viewport can be\n"
    "  --select RULE    threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1, as for render\n";

// FILE without its "datavolume.brk" ending (and the "." before it), letter case ignored.
std::string baseName(const std::string& file) {
    const std::string suffix = "datavolume.brk";
    std::string base = file;
    if (brickfile::hasSuffixIgnoringCase(file, suffix)) base.resize(file.size() - suffix.size());
    if (!base.empty() && base.back() == '.') base.pop_back();
    return base;
}

// The window's colour buffer as RGBA rows from the top down.
std::vector<unsigned char> windowPixels(std::uint32_t width, std::uint32_t height) {
    const std::size_t row = std::size_t(width) * 4;
    requireMemory(2 * row * height, "a picture of the window");
    std::vector<unsigned char> bottomUp(row * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    return flippedRows(bottomUp, row);
}

// The window and its event handlers; GLUT's callbacks reach the one viewer
// through a static pointer.
class Viewer {
public:
    Viewer(const std::string& file, const std::string& selection, std::uint32_t width, std::uint32_t height)
        : file_(file), base_(baseName(file)) {
        session_.importVolumeToDraw(file);
        if (!selection.empty())
            std::cout << "selected " << selectVoxels(session_.environment(), parseSelection(selection)) << " voxels"
                      << std::endl;
        resizeView(session_, width, height);
    }

    void run() {
        int argc = 1;
        char name[] = "brickvis";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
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
        glutKeyboardFunc([](unsigned char key, int, int) { guarded([=] { active_->key(key); }); });
        std::cout << "trackball: data" << std::endl;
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
        scene_ = std::make_unique<SceneRenderer>(session_);
    }

    // No exception may unwind through GLUT's C frames: the first one ends the
    // main loop and run() throws it on once the loop has returned.
    template <typename Handler>
    static void guarded(const Handler& handler) {
        try {
            handler();
        } catch (...) {
            if (!active_->failure_) active_->failure_ = std::current_exception();
            glutLeaveMainLoop();
        }
    }

    void display() {
        scene_->draw(trackball_);
        if (screenshotPending_) writeScreenshot();
        glutSwapBuffers();
    }

    // A picture that cannot be written is reported and the window stays open.
    void writeScreenshot() {
        screenshotPending_ = false;
        const std::string png = base_ + "-view-" + std::to_string(++screenshots_) + ".png";
        try {
            const std::vector<unsigned char> pixels = windowPixels(session_.width(), session_.height());
            writePng(png, session_.width(), session_.height(), pixels.data());
            std::cout << "wrote " << png << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "brickvis: " << e.what() << std::endl;
        }
    }

    void reshape(int width, int height) {
        if (width > 0 && height > 0) resizeView(session_, std::uint32_t(width), std::uint32_t(height));
        redrawIfAsked();
    }

    PointerEvent eventAt(int x, int y) const {
        PointerEvent event;
        event.x = 2.0f * (x + 0.5f) / float(session_.width()) - 1.0f;
        event.y = 1.0f - 2.0f * (y + 0.5f) / float(session_.height());
        event.button = button_;
        return event;
    }

    // GLUT numbers the left, middle and right buttons 0, 1, 2, as the
    // trackballs do; the wheel's buttons are not passed on.
    void mouse(int button, int state, int x, int y) {
        if (button > GLUT_RIGHT_BUTTON) return;
        button_ = button;
        const PointerEvent event = eventAt(x, y);
        Interactor& interactor = session_.trackball(trackball_);
        if (state == GLUT_DOWN)
            interactor.MousePress(&event);
        else
            interactor.MouseRelease(&event);
        redrawIfAsked();
    }

    void motion(int x, int y) {
        const PointerEvent event = eventAt(x, y);
        session_.trackball(trackball_).MouseMove(&event);
        redrawIfAsked();
    }

    void key(unsigned char key) {
        switch (key) {
            case 't':
                trackball_ = trackball_ == Trackball::Data ? Trackball::Selection : Trackball::Data;
                std::cout << "trackball: " << (trackball_ == Trackball::Data ? "data" : "selection") << std::endl;
                break;
            case 'a':
                setSelectionAttached(session_.environment(), !session_.environment().selectionAttached);
                std::cout << "selection " << (session_.environment().selectionAttached ? "attached" : "detached")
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
                return;
        }
        glutPostRedisplay();
    }

    // A failed export is reported in one line and the window stays open.
    void exportBoth() {
        for (const char* suffix : {"-saved.datavolume.brk", "-saved.selectionvolume.brk"}) {
            try {
                session_.exportVolume(base_ + suffix);
                std::cout << "wrote " << base_ + suffix << std::endl;
            } catch (const PluginFailure&) {
                // The exporter has written that line.
            } catch (const std::exception& e) {
                std::cerr << "brickvis: " << e.what() << std::endl;
            }
        }
    }

    void redrawIfAsked() {
        if (session_.takeRedraw()) glutPostRedisplay();
    }

    static Viewer* active_;
    std::string file_;
    std::string base_;
    HostSession session_;
    std::unique_ptr<SceneRenderer> scene_;
    Trackball trackball_ = Trackball::Data;
    int window_ = 0;
    int button_ = 0;
    bool screenshotPending_ = false;
    int screenshots_ = 0;
    std::exception_ptr failure_;
};

Viewer* Viewer::active_ = nullptr;

int runView(const std::vector<std::string>& args) {
    std::string file, selection;
    std::vector<std::uint32_t> size{800, 600};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size") {
            size = parseSize("--size", optionValue(args, i), 2);
        } else if (args[i] == "--select") {
            selection = optionValue(args, i);
            parseSelection(selection);
        } else if (args[i].rfind("-", 0) == 0 || !file.empty()) {
            throw std::invalid_argument("unexpected argument " + args[i]);
        } else {
            file = args[i];
        }
    }
    if (file.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    Viewer(file, selection, size[0], size[1]).run();
    return 0;
}

const CommandRegistration registration({"view", "open a window on a data volume and drive the trackballs",
                                        kUsage, runView});

}  // namespace
