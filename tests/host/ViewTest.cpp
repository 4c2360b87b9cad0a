#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "cli/SelectionOption.h"
#include "TestHost.h"
#include "hosting/HostSession.h"
#include "drawing/PagedStandIn.h"
#include "drawing/SessionDrawing.h"
#include "paging/PairSource.h"
#include "viewer/ViewerControls.h"
#include "viewer/VoxelProbe.h"
#include "voxels/Phantom.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the tests wait for the viewer to show a window, write a picture
// or end: they go on as soon as it has. Under memcheck, which follows the
// children of the tests, the viewer takes seconds for what it does in
// milliseconds otherwise.
constexpr std::chrono::seconds kViewerPatience = 180s;

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process of the test, ended by its own id when the test is done.
class Child {
public:
    // Forks a child that runs start (which replaces the process) with stdout
    // and stderr into log, and outFd (when given) as its descriptor 3.
    Child(const fs::path& log, int outFd, const std::function<void()>& start) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (outFd >= 0) dup2(outFd, 3);
        try {
            start();
        } catch (...) {
        }
        _exit(127);
    }
    ~Child() {
        if (pid_ <= 0 || finished_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // True when the child ended on its own within the time.
    bool waitFor(std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) return finished_ = true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int exitStatus() const { return finished_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = 0;
};

// Starts Xvfb on a free display (it names the display on the pipe).
std::string startXvfb(std::unique_ptr<Child>& server, const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const char* const argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr};
    server = std::make_unique<Child>(log, fds[1], [&] { execvp(argv[0], const_cast<char* const*>(argv)); });
    close(fds[1]);
    char number[16] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) return "";
    return ":" + std::to_string(std::strtoul(number, nullptr, 10));
}

// xdotool's answer, or what it said before it was stopped after limit.
std::string xdotool(const std::string& display, const std::string& args, std::chrono::seconds limit = 20s) {
    const std::string command =
        "DISPLAY=" + display + " timeout " + std::to_string(limit.count()) + " xdotool " + args;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool waitForFile(const fs::path& path) {
    for (auto end = std::chrono::steady_clock::now() + kViewerPatience;
         !fs::exists(path) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);  // the PNG is written in one go, give it time to close
    return fs::exists(path);
}

bool ringBlue(const unsigned char* p) { return p[2] > p[0] + 100 && p[2] > p[1] + 100; }

int distanceToRing(const Picture& picture, int x, int y, int dx, int dy) {
    for (int d = 1;; ++d) {
        const int px = x + d * dx, py = y + d * dy;
        if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) return -1;
        if (ringBlue(picture.at(px, py))) return d;
    }
}

// brickvis view on a volume in a display of its own, driven with xdotool:
// the viewer's stdout and stderr go to view.log in the folder.
class ViewerUnderXvfb {
public:
    ViewerUnderXvfb(const fs::path& folder, const std::vector<std::string>& viewArgs) : folder_(folder) {
        startAnsweringXvfb();
        if (display_.empty()) return;
        std::vector<std::string> args = {"view"};
        args.insert(args.end(), viewArgs.begin(), viewArgs.end());
        const BrickvisCommand command(args, {"DISPLAY=" + display_});
        viewer_ = std::make_unique<Child>(folder / "view.log", -1, [&] { command.exec(); });
        // Only a mapped window takes the focus (a slow viewer's window may be
        // found by its name before it shows, and keys sent then are lost).
        window_ = xdotool(display_, "search --sync --onlyvisible --name 'brickvis view'", kViewerPatience);
        if (!window_.empty()) xdotool(display_, "windowfocus --sync " + window_);
    }

    // Empty when Xvfb did not start or no window appeared.
    const std::string& window() const { return window_; }
    const std::string& display() const { return display_; }

    // xdotool's arguments, with the display set.
    void run(const std::string& args) const { xdotool(display_, args); }
    // Presses keys by their X names ("p", "bracketright"), one after the other.
    void press(const std::string& keys) const { run("key --delay 30 " + keys); }

    // Presses p and reads the picture the viewer wrote next to the volume.
    Picture picture(const fs::path& png) const {
        press("p");
        if (!waitForFile(png)) return {};
        return readPicture(png);
    }

    // Presses q; the viewer's exit status, -1 when it did not quit.
    int quit() {
        press("q");
        return waitForExit();
    }
    // The exit status of a viewer that ends by itself, -1 when it does not
    // (or never started).
    int waitForExit() { return viewer_ && viewer_->waitFor(kViewerPatience) ? viewer_->exitStatus() : -1; }

    std::string log() const { return readText(folder_ / "view.log"); }

private:
    // A server that named its display may still not answer on it (servers
    // that other tests start at the same moment can race for a display):
    // such a one is started again.
    void startAnsweringXvfb() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            display_ = startXvfb(server_, folder_ / "xvfb.log");
            if (!display_.empty() && !xdotool(display_, "getdisplaygeometry").empty()) return;
            std::this_thread::sleep_for(200ms);
        }
        display_.clear();
    }

    fs::path folder_;
    std::unique_ptr<Child> server_;
    std::string display_;
    std::unique_ptr<Child> viewer_;
    std::string window_;
};

// Writes a phantom of the given edge as a pair in folder; its path.
std::string writePhantom(const fs::path& folder, std::uint32_t edge, float valueScale = 1.0f) {
    const std::string volume = (folder / "phantom.datavolume.brk").string();
    HostSession session;
    ScalarField field = makePhantom(edge);
    for (float& value : field.values) value *= valueScale;
    captureConsole([&] {
        loadField(session.environment(), field, Vector(1, 1, 1));
        session.exportVolume(volume);
    });
    return volume;
}

// Pixels of two pictures of one size whose colours differ by more than 40
// (the differences of red, green and blue added up).
std::size_t changedPixels(const Picture& a, const Picture& b) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        changed += std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                       std::abs(a.rgba[i + 2] - b.rgba[i + 2]) >
                   40;
    return changed;
}

// Centre of the pixels brighter than the background that are not the ring.
std::pair<double, double> volumeCentroid(const Picture& picture) {
    double sx = 0, sy = 0, n = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(int(x), int(y));
            if (ringBlue(p) || p[0] + p[1] + p[2] < 3 * 70) continue;
            sx += x;
            sy += y;
            ++n;
        }
    return {sx / n, sy / n};
}

}  // namespace

// A left-button drag in the window turns the volume about its centre: the
// ring stays where it is, the volume stays centred, and its picture changes.
TEST(HostView, MouseDragUnderXvfbTurnsTheVolume) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ViewerUnderXvfb viewer(folder, {writePhantom(folder, 48), "--size", "400x300"});
    ASSERT_FALSE(viewer.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture before = viewer.picture(folder / "phantom-view-1.png");
    const std::string window = viewer.window();
    std::string drag = "mousemove --window " + window + " 150 150 mousedown 1";
    for (int x = 160; x <= 260; x += 10) drag += " mousemove --window " + window + " " + std::to_string(x) + " 155";
    viewer.run(drag + " mouseup 1");
    const Picture after = viewer.picture(folder / "phantom-view-2.png");
    EXPECT_EQ(viewer.quit(), 0) << viewer.log();

    ASSERT_EQ(before.width, 400u);
    ASSERT_EQ(after.height, 300u);
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int ring = distanceToRing(before, 200, 150, dx, dy);
        EXPECT_GT(ring, 30);
        EXPECT_NEAR(distanceToRing(after, 200, 150, dx, dy), ring, 2) << dx << "," << dy;
    }
    const auto [bx, by] = volumeCentroid(before);
    const auto [ax, ay] = volumeCentroid(after);
    EXPECT_NEAR(ax, bx, 6);
    EXPECT_NEAR(ay, by, 6);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.rgba.size(); i += 4)
        changed += std::abs(before.rgba[i] - after.rgba[i]) + std::abs(before.rgba[i + 1] - after.rgba[i + 1]) > 40;
    EXPECT_GT(changed, before.rgba.size() / 4 / 50) << "the picture hardly changed";
}

// A window larger than OpenGL can draw is refused with one line before its
// first frame (a 32768 x 32768 one crashed in the driver), and so is one a
// pixel wider than the limit that refusal names.
TEST(HostView, RefusesAWindowLargerThanOpenGLCanDraw) {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = (folder / "phantom.datavolume.brk").string();
    {
        HostSession session;
        loadField(session.environment(), makePhantom(16), Vector(1, 1, 1));
        session.exportVolume(volume);
    }
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server, folder / "xvfb.log");
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const std::vector<std::string> environment = {"DISPLAY=" + display};

    const ProgramRun huge = runBrickvis(quietly({"view", volume, "--size", "32768x32768"}), folder, environment);
    EXPECT_EQ(huge.status, 1);
    const NamedLimit limit = namedLimit(huge.err, "brickvis: cannot draw 32768 x 32768 pixels: ");
    ASSERT_GT(limit.width, 0u) << huge.err;
    EXPECT_TRUE(limit.subject == "the OpenGL viewport is" || limit.subject == "OpenGL 2D textures are")
        << limit.subject;

    const std::string wider = std::to_string(limit.width + 1);
    const ProgramRun widerRun = runBrickvis(quietly({"view", volume, "--size", wider + "x64"}), folder, environment);
    EXPECT_EQ(widerRun.status, 1);
    EXPECT_EQ(namedLimit(widerRun.err, "brickvis: cannot draw " + wider + " x 64 pixels: "), limit) << widerRun.err;
}

// After the window is resized to another size and shape, the ring is drawn
// around the volume in the new picture: the camera keeps its vertical field
// of view, so the whole picture grows about its centre as the height does,
// the ring with the volume.
TEST(HostView, ResizedWindowDrawsTheRingAroundTheVolume) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ViewerUnderXvfb viewer(folder, {writePhantom(folder, 48), "--size", "400x300"});
    ASSERT_FALSE(viewer.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture before = viewer.picture(folder / "phantom-view-1.png");
    viewer.run("windowsize --sync " + viewer.window() + " 640 360");
    const Picture after = viewer.picture(folder / "phantom-view-2.png");
    EXPECT_EQ(viewer.quit(), 0) << viewer.log();

    ASSERT_EQ(before.width, 400u);
    ASSERT_EQ(after.width, 640u);
    ASSERT_EQ(after.height, 360u);
    const double grown = 360.0 / 300.0;
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int ring = distanceToRing(before, 200, 150, dx, dy);
        EXPECT_GT(ring, 30);
        EXPECT_NEAR(distanceToRing(after, 320, 180, dx, dy), ring * grown, 3) << dx << "," << dy;
    }
    const auto [bx, by] = volumeCentroid(before);
    const auto [ax, ay] = volumeCentroid(after);
    EXPECT_NEAR(ax, 320 + (bx - 200) * grown, 4);
    EXPECT_NEAR(ay, 180 + (by - 150) * grown, 4);
}

// The mouse in the window reaches the voxel probe: moving it prints the
// voxel under it, and two left clicks with Shift print the measure between
// the voxels there and draw its line, as the probe tells them for the same
// points of the picture.
TEST(HostView, MouseUnderXvfbTellsTheVoxelUnderItAndMeasuresBetweenPicks) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = writePhantom(folder, 48);
    const std::pair<int, int> hovered{200, 150}, first{185, 140}, second{215, 162};
    std::ostringstream expected;
    {
        HostSession session;
        captureConsole([&] { session.importVolumeToDraw(volume); });
        resizeView(session, 400, 300);
        const auto ndc = [](std::pair<int, int> pixel) {
            return std::pair<float, float>{2.0f * (pixel.first + 0.5f) / 400.0f - 1.0f,
                                           1.0f - 2.0f * (pixel.second + 0.5f) / 300.0f};
        };
        VoxelProbe probe;
        // The window and ramp view chooses from the data when none is given.
        const TransferFunction transfer = transferToDraw(DrawingRequest(), session.environment());
        const MeasuredVoxels spacing;
        for (const auto& pixel : {hovered, first})
            probe.hover(session.environment(), transfer, spacing, ndc(pixel).first, ndc(pixel).second, expected);
        probe.pick(session.environment(), transfer, spacing, ndc(first).first, ndc(first).second, expected);
        probe.hover(session.environment(), transfer, spacing, ndc(second).first, ndc(second).second, expected);
        probe.pick(session.environment(), transfer, spacing, ndc(second).first, ndc(second).second, expected);
    }
    ASSERT_NE(expected.str().find("\nmeasured: "), std::string::npos) << expected.str();

    ViewerUnderXvfb viewer(folder, {volume, "--size", "400x300"});
    ASSERT_FALSE(viewer.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const std::string at = "mousemove --window " + viewer.window() + " ";
    const auto point = [](std::pair<int, int> pixel) {
        return std::to_string(pixel.first) + " " + std::to_string(pixel.second);
    };
    viewer.run(at + point(hovered) + " sleep 0.2 keydown shift " + at + point(first) + " sleep 0.2 click 1 " + at +
               point(second) + " sleep 0.2 click 1 keyup shift");
    const Picture picture = viewer.picture(folder / "phantom-view-1.png");
    EXPECT_EQ(viewer.quit(), 0) << viewer.log();

    // The pointer may have rested in the window before the first move.
    const std::string log = viewer.log();
    std::string probed;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("voxel: ", 0) == 0 || line.rfind("picked: ", 0) == 0 || line.rfind("measured: ", 0) == 0)
            probed += line + "\n";
    ASSERT_GE(probed.size(), expected.str().size()) << log;
    EXPECT_EQ(probed.substr(probed.size() - expected.str().size()), expected.str()) << log;
    // The measured line's yellow.
    std::size_t yellow = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        yellow += picture.rgba[i] == 255 && picture.rgba[i + 1] == 230 && picture.rgba[i + 2] == 51;
    EXPECT_GT(yellow, 20u);
}

// The voxel a line of the probe names ("voxel: X Y Z at ..." or "picked: X Y Z").
Vector probedVoxel(const std::string& line) {
    std::istringstream words(line.substr(line.find(':') + 1));
    double x = 0, y = 0, z = 0;
    words >> x >> y >> z;
    return Vector(x, y, z);
}

// Over a pair drawn through the cache of its bricks, the probe tells the
// pair's own voxels, as render's --measure names them: the one under the
// mouse is the centre of the stand-in's voxel there (33 x 2 x 2 voxels for
// 130 x 6 x 6), which holds the voxel a dense import of the pair shows at
// the same point, and its position is at the pair's spacing.
TEST(HostView, OverAPairDrawnThroughTheCacheTheProbeTellsThePairsOwnVoxels) {
    const ScratchFolder scratch;
    const std::string pair = (scratch.path() / "long.datavolume.brk").string();
    const Vector spacing(0.5, 1, 2);
    {
        HostSession session;
        ScalarField field(130, 6, 6);
        for (float& value : field.values) value = 0.5f;
        captureConsole([&] {
            loadField(session.environment(), field, spacing);
            session.exportVolume(pair);
        });
    }
    HostSession dense, paged;
    captureConsole([&] { dense.importVolumeToDraw(pair); });
    const paging::PairSource source(pair);
    placeStandIn(paged.environment(), source);
    resizeView(dense, 400, 300);
    resizeView(paged, 400, 300);
    const MeasuredVoxels pairVoxels = drawnVoxels(paged.environment(), &source);
    TransferFunction transfer;
    transfer.opacityLow = 0.1f;
    for (const Vector& voxel : {Vector(3, 3, 3), Vector(64, 2, 5), Vector(126, 5, 0)}) {
        SCOPED_TRACE(std::to_string(int(voxel.x)) + "," + std::to_string(int(voxel.y)) + "," +
                     std::to_string(int(voxel.z)));
        Environment& environment = dense.environment();
        const Vector point = (environment.projection() * environment.modelview() * environment.dataVolumeMatrix())
                                 .transformPoint(voxel + Vector(0.5, 0.5, 0.5));
        std::ostringstream denseLine, pagedLine;
        VoxelProbe().hover(environment, transfer, drawnVoxels(environment, nullptr), point.x, point.y, denseLine);
        VoxelProbe().hover(paged.environment(), transfer, pairVoxels, point.x, point.y, pagedLine);
        ASSERT_EQ(denseLine.str().rfind("voxel: ", 0), 0u) << denseLine.str();
        ASSERT_EQ(pagedLine.str().rfind("voxel: ", 0), 0u) << pagedLine.str();
        const Vector shown = probedVoxel(denseLine.str()), told = probedVoxel(pagedLine.str());
        // Half a stand-in voxel from its centre, and half a voxel more to the dense voxel's centre.
        EXPECT_LE(std::fabs(told.x - shown.x), (130.0 / 33 + 1) / 2);
        EXPECT_LE(std::fabs(told.y - shown.y), 2.0);
        EXPECT_LE(std::fabs(told.z - shown.z), 2.0);
        const std::string at = " at " + formatPhysical(told.x * 0.5) + " " + formatPhysical(told.y) + " " +
                               formatPhysical(told.z * 2) + " units, ";
        EXPECT_NE(pagedLine.str().find(at), std::string::npos) << pagedLine.str();
    }
}

// Over a store, drawn through the cache, the probe gives positions in the
// unit of its axes, as render gives its lengths.
TEST(HostView, OverAStoreTheProbeTellsPositionsInItsAxesUnit) {
    const ScratchFolder scratch;
    writeFile(scratch.path() / "mm.nrrd",
              "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 2 2 2\nspacings: 0.5 0.5 2\nunits: \"mm\" \"mm\" \"mm\"\n"
              "encoding: text\n\n9 9 9 9 9 9 9 9\n");
    ASSERT_EQ(runBrickvis(quietly({"convert", "mm.nrrd", "mm.ome.zarr"}), scratch.path()).status, 0);
    HostSession session;
    const std::shared_ptr<const paging::BrickSource> store = pagedSourceNamed(scratch / "mm.ome.zarr");
    ASSERT_TRUE(store);
    placeStandIn(session.environment(), *store);
    resizeView(session, 400, 300);
    std::ostringstream line;
    VoxelProbe().hover(session.environment(), TransferFunction(), drawnVoxels(session.environment(), store.get()), 0,
                       0, line);
    EXPECT_NE(line.str().find(" mm, w "), std::string::npos) << line.str();
}

// Keys typed into the window reach the viewer's controls: each prints its
// line, a threshold key makes the selection anew and the picture shows it
// at once, a colour map key recolours the next frame, and h prints the key
// list.
TEST(HostView, KeysTypedIntoTheWindowChangeThePictureAndSayTheNewValue) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    // The phantom up to w = 1 exactly: the keys move in steps of 0.05.
    const std::string volume = writePhantom(folder, 32, 1.0f / kPhantomBallValue);
    std::size_t selected = 0;
    {
        HostSession session;
        captureConsole([&] { session.importVolume(volume); });
        SelectionRule rule;
        rule.low = 0.55f;
        rule.high = 1.0f;
        selected = selectVoxels(session.environment(), rule);
    }
    ASSERT_GT(selected, 0u);
    // The whole body drawn, so that the colour map shows beside the tinted selection.
    ViewerUnderXvfb viewer(folder, {volume, "--size", "320x240", "--window", "0:1", "--opacity", "0:1"});
    ASSERT_FALSE(viewer.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture unselected = viewer.picture(folder / "phantom-view-1.png");
    viewer.press("bracketright");
    const Picture selectedPicture = viewer.picture(folder / "phantom-view-2.png");
    viewer.press("c");
    const Picture recoloured = viewer.picture(folder / "phantom-view-3.png");
    viewer.press("m period less h");
    EXPECT_EQ(viewer.quit(), 0);

    const std::string base = (folder / "phantom").string();
    const std::string log = viewer.log();
    const std::size_t start = log.find("trackball: data\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_EQ(log.substr(start), "trackball: data\n"
                                 "wrote " + base + "-view-1.png\n"
                                 "select: threshold:0.55:1\n"
                                 "selected " + std::to_string(selected) + " voxels\n"
                                 "wrote " + base + "-view-2.png\n"
                                 "colour map: viridis\n"
                                 "wrote " + base + "-view-3.png\n"
                                 "mode: mip\n"
                                 "window: 0.05:1\n"
                                 "window: 0.05:0.95\n" +
                                     viewerKeyList(""));
    ASSERT_EQ(unselected.width, 320u);
    ASSERT_EQ(selectedPicture.width, 320u);
    ASSERT_EQ(recoloured.width, 320u);
    EXPECT_GT(changedPixels(unselected, selectedPicture), 320u * 240 / 100) << "the selection does not show";
    EXPECT_GT(changedPixels(selectedPicture, recoloured), 320u * 240 / 100) << "the colour map did not change";
}

// The selection options' mistakes are refused in one line before any
// window opens (no display is needed for that); the mistakes every command
// shares are the command-line tests' concern.
TEST(HostView, RefusesSelectionOptionMistakes) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writePhantom(folder, 8);
    struct Mistake {
        std::vector<std::string> args;
        const char* err;
    };
    const Mistake mistakes[] = {
        // The data importer would take a data pair and replace the volume.
        {{"view", "phantom.datavolume.brk", "--selection", "phantom.datavolume.brk"},
         "brickvis: --selection takes a FILE.selectionvolume.brk, not phantom.datavolume.brk\n"},
        {{"view", "phantom.datavolume.brk", "--select", "threshold:0.5", "--selection", "s.selectionvolume.brk"},
         "brickvis: --select and --selection both make the selection: give one\n"},
    };
    for (const Mistake& mistake : mistakes) {
        const ProgramRun run = runBrickvis(mistake.args, folder, {"DISPLAY="});
        SCOPED_TRACE(mistake.args.back());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, mistake.err);
    }
}

// A selection pair given with --selection is imported after the data and
// drawn as the same selection made in the viewer is.
TEST(HostView, ShowsASelectionPairImportedAfterTheData) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = writePhantom(folder, 32);
    const std::string selection = (folder / "ball.selectionvolume.brk").string();
    {
        HostSession session;
        captureConsole([&] {
            session.importVolume(volume);
            selectVoxels(session.environment(), parseSelection("threshold:0.8"));
            session.exportVolume(selection);
        });
    }
    // The picture of a viewer started with these options; the PNG is removed
    // so that the next viewer writes its own.
    const auto pictureWith = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {volume, "--size", "320x240"};
        args.insert(args.end(), options.begin(), options.end());
        ViewerUnderXvfb viewer(folder, args);
        EXPECT_FALSE(viewer.window().empty()) << "no window appeared";
        const Picture picture = viewer.picture(folder / "phantom-view-1.png");
        EXPECT_EQ(viewer.quit(), 0) << viewer.log();
        fs::remove(folder / "phantom-view-1.png");
        return picture;
    };
    const Picture imported = pictureWith({"--selection", selection});
    const Picture made = pictureWith({"--select", "threshold:0.8"});
    const Picture unselected = pictureWith({});
    ASSERT_EQ(imported.width, 320u);
    ASSERT_EQ(made.width, 320u);
    ASSERT_EQ(unselected.width, 320u);
    EXPECT_TRUE(imported.rgba == made.rgba) << "the imported selection is drawn otherwise";
    EXPECT_FALSE(imported.rgba == unselected.rgba) << "the imported selection does not show";
}

// A window resized beyond what OpenGL can draw ends the viewer with the line
// that refuses a --size that large, before a frame of that size is drawn.
TEST(HostView, ResizingBeyondWhatOpenGLCanDrawEndsTheViewer) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = writePhantom(folder, 16);
    ViewerUnderXvfb viewer(folder, {volume, "--size", "320x240"});
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    // The limit as the same display's context names it.
    const ProgramRun huge = runBrickvis(quietly({"view", volume, "--size", "32768x32768"}), folder,
                                        {"DISPLAY=" + viewer.display()});
    const NamedLimit limit = namedLimit(huge.err, "brickvis: cannot draw 32768 x 32768 pixels: ");
    ASSERT_GT(limit.width, 0u) << huge.err;
    const std::string wider = std::to_string(limit.width + 1);
    viewer.run("windowsize " + viewer.window() + " " + wider + " 64");
    EXPECT_EQ(viewer.waitForExit(), 1) << viewer.log();
    const std::string log = viewer.log();
    const std::size_t lastLine = log.rfind('\n', log.size() - 2) + 1;
    EXPECT_EQ(namedLimit(log.substr(lastLine), "brickvis: cannot draw " + wider + " x 64 pixels: "), limit) << log;
}

// While a mouse button is held the scene may draw less; once it is released
// the frame is drawn in full again: a press and release without motion
// leaves the picture as it was, and the frame drawn while the button was
// held is the reduced one.
TEST(HostView, DrawsInFullAgainOnceTheButtonIsReleased) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    ViewerUnderXvfb viewer(folder, {writePhantom(folder, 32), "--size", "320x240"});
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture before = viewer.picture(folder / "phantom-view-1.png");
    viewer.run("mousemove --window " + viewer.window() + " 160 120 mousedown 1");
    const Picture held = viewer.picture(folder / "phantom-view-2.png");
    viewer.run("mouseup 1");
    const Picture released = viewer.picture(folder / "phantom-view-3.png");
    EXPECT_EQ(viewer.quit(), 0) << viewer.log();

    ASSERT_EQ(before.width, 320u);
    ASSERT_EQ(held.width, 320u);
    ASSERT_EQ(released.width, 320u);
    EXPECT_FALSE(held.rgba == before.rgba) << "the frame drawn during the drag is the full one";
    EXPECT_TRUE(released.rgba == before.rgba) << "the frame after the drag is not the full one";
}

// The drawing options set where the keys start: a viewer started with a
// colour map, a mode and an opacity ramp draws what another draws once its
// keys chose them, and its keys go on from there.
TEST(HostView, DrawingOptionsAreWhereTheKeysStart) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    // The phantom up to w = 1 exactly: the keys move in steps of 0.05.
    const std::string volume = writePhantom(folder, 32, 1.0f / kPhantomBallValue);
    const fs::path png = folder / "phantom-view-1.png";
    Picture keyed;
    {
        // Both start from one window; the ramp the keys move starts at 0:1.
        ViewerUnderXvfb viewer(folder, {volume, "--size", "320x240", "--window", "0:1", "--opacity", "0:1"});
        ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
        viewer.press("c m equal equal equal equal underscore underscore underscore underscore");
        keyed = viewer.picture(png);
        EXPECT_EQ(viewer.quit(), 0) << viewer.log();
        fs::remove(png);
    }
    ViewerUnderXvfb viewer(folder, {volume, "--size", "320x240", "--window", "0:1", "--colormap", "viridis",
                                    "--mode", "mip", "--opacity", "0.2:0.8"});
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture started = viewer.picture(png);
    viewer.press("c M equal");
    EXPECT_EQ(viewer.quit(), 0);
    const std::string log = viewer.log();
    const std::size_t start = log.find("trackball: data\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_EQ(log.substr(start), "trackball: data\n"
                                 "wrote " + png.string() + "\n"
                                 "colour map: magma\n"
                                 "mode: composite\n"
                                 "opacity: 0.25:0.8\n");
    ASSERT_EQ(keyed.width, 320u);
    ASSERT_EQ(started.width, 320u);
    EXPECT_TRUE(started.rgba == keyed.rgba) << "the options draw otherwise than the keys";
}

// The clip keys move the faces --clip gives: a viewer whose keys moved a
// face of the box draws what one started with that box draws, and each key
// printed the box as --clip takes it.
TEST(HostView, ClipKeysMoveTheFacesOfTheClipOption) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = writePhantom(folder, 32, 1.0f / kPhantomBallValue);
    const fs::path whole = folder / "phantom-view-1.png", png = folder / "phantom-view-2.png";
    const std::vector<std::string> options = {volume, "--size", "320x240", "--window", "0:1", "--opacity", "0:1"};
    Picture unclipped, keyed;
    {
        ViewerUnderXvfb viewer(folder, options);
        ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
        unclipped = viewer.picture(whole);
        // The z high face down by 12 voxels, a voxel a key.
        viewer.press("f f f f f parenleft parenleft parenleft parenleft parenleft parenleft parenleft parenleft "
                     "parenleft parenleft parenleft parenleft F");
        keyed = viewer.picture(png);
        EXPECT_EQ(viewer.quit(), 0) << viewer.log();
        const std::string log = viewer.log();
        const std::size_t start = log.find("clip face: ");
        ASSERT_NE(start, std::string::npos) << log;
        std::string moves;
        for (int z = 30; z >= 19; --z) moves += "clip: box:0,0,0,31,31," + std::to_string(z) + "\n";
        EXPECT_EQ(log.substr(start), "clip face: x high\nclip face: y low\nclip face: y high\nclip face: z low\n"
                                         "clip face: z high\n" +
                                         moves + "clip face: z low\nwrote " + png.string() + "\n");
        fs::remove(whole);
        fs::remove(png);
    }
    std::vector<std::string> clipped = options;
    clipped.insert(clipped.end(), {"--clip", "box:0,0,0,31,31,19"});
    ViewerUnderXvfb viewer(folder, clipped);
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture started = viewer.picture(whole);
    EXPECT_EQ(viewer.quit(), 0);
    ASSERT_EQ(keyed.width, 320u);
    ASSERT_EQ(started.width, 320u);
    EXPECT_GT(changedPixels(unclipped, keyed), 320u * 240 / 100) << "the clip keys did not change the picture";
    EXPECT_TRUE(started.rgba == keyed.rgba) << "the clip option draws otherwise than the keys";
}

// Once it has a display, the viewer fails to import a volume in the line
// every command writes for it.
TEST(HostView, FailsToImportInTheLinesOfEveryCommand) {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writePhantom(folder, 8);
    fs::copy_file(folder / "phantom.datavolume.brk", folder / "headless.datavolume.brk");
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server, folder / "xvfb.log");
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"view", "none.datavolume.brk"}, "brickvis: cannot read none.datavolume.brk: No such file or directory\n"},
        {{"view", "phantom.datavolume.brk", "--selection", "none.selectionvolume.brk"},
         "brickvis: cannot read none.selectionvolume.brk: No such file or directory\n"},
        {{"view", "headless.datavolume.brk"}, "Cannot open header file: headless.datavolume.xml\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramRun run = runBrickvis(quietly(c.args), folder, {"DISPLAY=" + display});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Without a display the viewer fails in brickvis's one line (the window
// system's own ends the process otherwise), and says so before it imports
// anything: no importer's line comes first, and a file that is not there is
// not looked for.
TEST(HostView, WithoutADisplayFailsInOneLine) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writePhantom(folder, 8);
    for (const char* volume : {"phantom.datavolume.brk", "none.datavolume.brk"}) {
        SCOPED_TRACE(volume);
        const ProgramRun run = runBrickvis({"view", volume}, folder, {"DISPLAY="});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "brickvis: failed to open display ''\n");
        EXPECT_EQ(run.out, "");
    }
}

// A synthetic volume is drawn through its cache of bricks at once and
// refined while the mouse rests, until the window shows what render draws;
// its pictures go into the current folder under the volume's name. So is a
// pair too large to draw whole, read through the index of its records,
// whose pictures go beside it.
TEST(HostView, RefinesASyntheticVolumeWhileTheMouseRests) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // A synthetic volume, and a pair drawn through the cache because it may
    // not take the memory it needs drawn whole, with and without a selection. The cache's memory is given:
    // by default it is a share of what the machine has free, which another
    // process may change between the two drawings.
    const struct {
        const char* title;
        bool pair;
        std::vector<std::string> options;
        std::string pictures;  // the name of the viewer's pictures up to their number
    } cases[] = {
        {"synthetic", false, {"--opacity", "0.2:0.8", "--cache-memory", "256M"}, "synthetic-4096-7-view-"},
        {"pair", true, {"--opacity", "0.1:0.6", "--dense-memory", "1M", "--cache-memory", "256M"}, "phantom-view-"},
        // Its selection drawn through the cache too, by the rule.
        {"pair with a selection", true,
         {"--opacity", "0.1:0.6", "--dense-memory", "1M", "--cache-memory", "256M", "--select", "threshold:0.6:0.7"},
         "phantom-view-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScratchFolder scratch;
        const fs::path& folder = scratch.path();
        std::vector<std::string> drawing = {c.pair ? writePhantom(folder, 48) : "synthetic:4096:7", "--size", "320x240"};
        drawing.insert(drawing.end(), c.options.begin(), c.options.end());
        std::vector<std::string> render = {"render", "-o", "render.png"};
        render.insert(render.end(), drawing.begin(), drawing.end());
        const ProgramRun rendered = runBrickvis(render, folder);
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        const Picture full = readPicture(folder / "render.png");
        EXPECT_EQ(fs::exists(folder / "phantom.datavolume.brk.index"), c.pair);

        const fs::path before = fs::current_path();
        fs::current_path(folder);
        ViewerUnderXvfb viewer(folder, drawing);
        ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
        // Refinement takes a few frames; a loaded machine may need more of them.
        bool refined = false;
        for (int n = 1; n <= 20 && !refined; ++n) {
            refined = viewer.picture(folder / (c.pictures + std::to_string(n) + ".png")).rgba == full.rgba;
            if (!refined) std::this_thread::sleep_for(300ms);
        }
        EXPECT_EQ(viewer.quit(), 0) << viewer.log();
        fs::current_path(before);
        EXPECT_TRUE(refined) << "the window never showed what render draws";
    }
}

// A scene placed with --attach and --drags opens in the viewer as render
// draws it, with the ring of the trackball dragged last, which the mouse
// then drives.
TEST(HostView, AttachAndDragsPlaceTheVolumesAsRenderDoes) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::string volume = writePhantom(folder, 32);
    const std::vector<std::string> drawing = {volume, "--size", "320x240", "--select", "threshold:0.8",
                                              "--attach", "0.3,0.2", "--drag", "data:rotate:0,0:0.3,0.4",
                                              "--drag", "selection:translate:0,0:-0.2,0.1"};
    std::vector<std::string> render = {"render", "-o", "render.png"};
    render.insert(render.end(), drawing.begin(), drawing.end());
    const ProgramRun rendered = runBrickvis(render, folder);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Picture placed = readPicture(folder / "render.png");
    std::vector<std::string> plainRender = {"render", "-o", "plain.png", volume, "--size", "320x240"};
    ASSERT_EQ(runBrickvis(plainRender, folder).status, 0);
    const Picture plain = readPicture(folder / "plain.png");

    ViewerUnderXvfb viewer(folder, drawing);
    ASSERT_FALSE(viewer.window().empty()) << "no window appeared";
    const Picture shown = viewer.picture(folder / "phantom-view-1.png");
    EXPECT_EQ(viewer.quit(), 0) << viewer.log();
    const std::string log = viewer.log();
    EXPECT_NE(log.find("trackball: selection\n"), std::string::npos) << log;
    ASSERT_EQ(shown.width, 320u);
    EXPECT_FALSE(placed.rgba == plain.rgba) << "the options do not change render's picture";
    EXPECT_TRUE(shown.rgba == placed.rgba) << "the viewer does not open on render's picture";
}
