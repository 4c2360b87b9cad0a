#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "plugins/HostSession.h"
#include "volumes/Phantom.h"

using namespace brickvis;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process of the test, ended by its own id when the test is done.
class Child {
public:
    // Runs argv with DISPLAY set to display (when given), stdout and stderr into log.
    Child(const std::vector<std::string>& argv, const std::string& display, const fs::path& log, int outFd = -1) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
            // Mesa's X11 software driver keeps a window's buffers past the
            // end of the process; under the sanitizers that is not ours to report.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        }
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (outFd >= 0) dup2(outFd, 3);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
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
    server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24",
                                                              "-nolisten", "tcp"},
                                     "", log, fds[1]);
    close(fds[1]);
    char number[16] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) return "";
    return ":" + std::to_string(std::strtoul(number, nullptr, 10));
}

std::string xdotool(const std::string& display, const std::string& args) {
    const std::string command = "DISPLAY=" + display + " timeout 20 xdotool " + args;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool waitForFile(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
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
    const std::string volume = (folder / "phantom.datavolume.brk").string();
    {
        HostSession session;
        loadField(session.environment(), makePhantom(48), Vector(1, 1, 1));
        session.exportVolume(volume);
    }
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server, folder / "xvfb.log");
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    Child viewer({brickvisProgram(), "view", volume, "--size", "400x300"}, display, folder / "view.log");
    const std::string window = xdotool(display, "search --sync --name 'brickvis view'");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    xdotool(display, "windowfocus --sync " + window);
    xdotool(display, "key p");
    ASSERT_TRUE(waitForFile(folder / "phantom-view-1.png"));
    std::string drag = "mousemove --window " + window + " 150 150 mousedown 1";
    for (int x = 160; x <= 260; x += 10) drag += " mousemove --window " + window + " " + std::to_string(x) + " 155";
    xdotool(display, drag + " mouseup 1");
    xdotool(display, "key p");
    ASSERT_TRUE(waitForFile(folder / "phantom-view-2.png"));
    xdotool(display, "key q");
    ASSERT_TRUE(viewer.waitFor(10s)) << "the viewer did not quit";
    EXPECT_EQ(viewer.exitStatus(), 0);

    const Picture before = readPicture(folder / "phantom-view-1.png");
    const Picture after = readPicture(folder / "phantom-view-2.png");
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
    // Mesa's X11 software driver keeps a window's buffers past the end of the process.
    const std::vector<std::string> environment = {"DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"};

    const ProgramRun huge = runBrickvis({"view", volume, "--size", "32768x32768"}, folder, environment);
    EXPECT_EQ(huge.status, 1);
    const NamedLimit limit = namedLimit(huge.err, "brickvis: cannot draw 32768 x 32768 pixels: ");
    ASSERT_GT(limit.width, 0u) << huge.err;
    EXPECT_TRUE(limit.subject == "the OpenGL viewport is" || limit.subject == "OpenGL 2D textures are")
        << limit.subject;

    const std::string wider = std::to_string(limit.width + 1);
    const ProgramRun widerRun = runBrickvis({"view", volume, "--size", wider + "x64"}, folder, environment);
    EXPECT_EQ(widerRun.status, 1);
    EXPECT_EQ(namedLimit(widerRun.err, "brickvis: cannot draw " + wider + " x 64 pixels: "), limit) << widerRun.err;
}
