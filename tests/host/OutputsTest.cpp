#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <set>

#include "ChildProcess.h"
#include "FileKinds.h"
#include "image/Png.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "gl/ContextLimits.h"
#include "gl/HeadlessContext.h"

namespace fs = std::filesystem;

namespace {

// Runs brickvis in folder in a forked child whose files may grow to at most
// fileSizeLimit bytes; prepare runs in the child first (a umask, a limit).
// The arguments are laid out before the fork, so that the child allocates
// nothing before it runs brickvis.
ChildOutcome runLimited(const std::vector<std::string>& args, const fs::path& folder, rlim_t fileSizeLimit,
                        const std::function<void()>& prepare = [] {}) {
    const BrickvisCommand command(args);
    return runWithFileSizeLimit(fileSizeLimit, [&] {
        prepare();
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder.string());
        command.exec();
    });
}

// The memory budget takes a resident-size limit as what the process may use;
// unlike an address-space limit it leaves the sanitizers' shadow memory be.
std::function<void()> residentLimit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_RSS, &limit);
    };
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A scratch folder holding cube.datavolume.brk: the 16 x 16 x 8 cube of writeCubeRaw.
struct CubeFolder : ScratchFolder {
    CubeFolder() {
        writeCubeRaw(path() / "cube.raw");
        const ProgramRun run =
            runBrickvis({"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"}, path());
        if (run.status != 0) throw std::runtime_error("convert failed: " + run.err);
        fs::remove(path() / "cube.raw");
    }
};

// NAME.datavolume.brk: the cube's one brick record under a header of the given size.
std::string sizedVolume(const fs::path& folder, const std::string& name, std::uint32_t x, std::uint32_t y,
                        std::uint32_t z) {
    const std::string brk = name + ".datavolume.brk";
    fs::copy_file(folder / "cube.datavolume.brk", folder / brk, fs::copy_options::overwrite_existing);
    std::ofstream(folder / (name + ".datavolume.xml"))
        << "<volume>\n\t<blocks>1</blocks>\n\t<filename>" << brk << "</filename>\n\t<scale x='1' y='1' z='1'/>\n"
        << "\t<size x='" << x << "' y='" << y << "' z='" << z << "'/>\n</volume>\n";
    return brk;
}

// Quietly: standard error holds no more than the line of a failure or warning.
std::vector<std::string> render(const std::string& volume, const std::string& png, const std::string& size) {
    return quietly({"render", volume, "-o", png, "--size", size});
}

// Whether err is the line prefix, an amount of memory ("911 MB"), then " can be had".
bool refusalWithAmount(const std::string& err, const std::string& prefix) {
    const std::string suffix = " can be had\n";
    if (err.rfind(prefix, 0) != 0 || err.size() < prefix.size() + suffix.size() ||
        err.compare(err.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::istringstream amount(err.substr(prefix.size(), err.size() - prefix.size() - suffix.size()));
    double number = 0;
    std::string unit, more;
    amount >> number >> unit;
    const std::set<std::string> units = {"bytes", "KB", "MB", "GB"};
    return amount && !(amount >> more) && units.count(unit) == 1;
}

// Mean column of the pixels that differ from the top-left one (the background).
double drawnCentreX(const Picture& picture) {
    double sum = 0, count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x)
            if (std::memcmp(picture.at(int(x), int(y)), picture.at(0, 0), 3) != 0) {
                sum += x;
                ++count;
            }
    return count > 0 ? sum / count : -1;
}

// Whether err is one line that ends the way a refused memory budget does.
bool memoryRefusal(const std::string& err) {
    const std::string ending = " can be had\n";
    return err.rfind("brickvis: ", 0) == 0 && err.find('\n') == err.size() - 1 &&
           err.find(" of memory, but only ") != std::string::npos && err.size() > ending.size() &&
           err.compare(err.size() - ending.size(), ending.size(), ending) == 0;
}

// A 16 x 16 x 8 f32 volume: the cube of value 1 at 2..5 and, in another
// brick, a 4^3 block of one special value at x, y 10..13, z 2..5.
void writeBlockRaw(const fs::path& path, float block) {
    std::vector<float> voxels(16 * 16 * 8, 0.0f);
    for (int z = 2; z < 6; ++z)
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x) {
                voxels[(z * 16 + y) * 16 + x] = 1.0f;
                voxels[(z * 16 + y + 8) * 16 + x + 8] = block;
            }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
}

}  // namespace

TEST(HostPicture, AFailedWriteLeavesThePreviousPictureAndNoTemporary) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    ASSERT_EQ(runBrickvis(render("cube.datavolume.brk", "cube.png", "40x30"), folder).status, 0);
    const std::string previous = readFile(folder / "cube.png");
    const std::set<std::string> before = namesIn(folder);
    // The new picture is larger than the limit, the previous one smaller.
    ASSERT_LT(previous.size(), 2000u);
    // With the signal a shell's ulimit -f leaves, which would kill the writer.
    const ChildOutcome run = runLimited(render("cube.datavolume.brk", "cube.png", "320x240"), folder, 2000,
                                        [] { std::signal(SIGXFSZ, SIG_DFL); });
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "brickvis: cannot write cube.png: File too large\n");
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(folder / "cube.png"), previous);
    EXPECT_EQ(namesIn(folder), before);
}

// A writer killed while it writes its picture leaves its temporary files
// behind, named as an export's are (a stem nobody holds any more, and the
// new picture after it); the next picture written into the folder removes
// them, in one line, and keeps the user's own files whose names look alike.
TEST(HostPicture, TheNextPictureRemovesWhatAKilledWriterLeft) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    const std::string usersOwn[] = {".out.png.Ab3dEf9h", ".brickvis-notes.txt", "out.png.new", ".brickvis-"};
    for (const std::string& name : usersOwn) writeFile(folder / name, "the user's own " + name);
    const std::set<std::string> before = namesIn(folder);
    std::vector<unsigned char> noise(256 * 256 * 4);
    std::mt19937 random(7);
    for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
    // Beyond the limit the write raises SIGXFSZ, which ends the writer.
    const ChildOutcome killed = runWithFileSizeLimit(4096, [&] {
        std::signal(SIGXFSZ, SIG_DFL);
        writePng((folder / "out.png").string(), 256, 256, noise.data());
    });
    ASSERT_EQ(killed.signal, SIGXFSZ) << killed.err;
    std::set<std::string> left = namesIn(folder);
    for (const std::string& name : before) left.erase(name);
    ASSERT_EQ(left.size(), 2u);
    const std::string stem = *left.begin();
    ASSERT_EQ(stem.rfind(".brickvis-", 0), 0u) << stem;
    ASSERT_EQ(*left.rbegin(), stem + ".new");
    const std::uintmax_t bytes = fs::file_size(folder / (stem + ".new"));

    const ProgramRun run = runBrickvis(render("cube.datavolume.brk", "out.png", "40x30"), folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Removed 2 temporary files (" + std::to_string(bytes) +
                           " bytes) left by interrupted exports in folder: .\n");
    std::set<std::string> expected = before;
    expected.insert("out.png");
    EXPECT_EQ(namesIn(folder), expected);
    for (const std::string& name : usersOwn) EXPECT_EQ(readFile(folder / name), "the user's own " + name);
}

// A new picture gets the permissions the umask gives; one that replaces a
// regular file keeps that file's; a link is replaced, its target untouched.
TEST(HostPicture, ReplacesThePictureWithTheRightPermissions) {
    struct Case {
        const char* name;
        mode_t umask;
        std::function<void(const fs::path&)> before;  // what lies at out.png beforehand
        mode_t expected;
    };
    const auto regularFile = [](mode_t mode) {
        return [mode](const fs::path& png) {
            std::ofstream(png) << "previous";
            fs::permissions(png, fs::perms(mode));
        };
    };
    const Case cases[] = {
        {"new file, umask 022", 022, [](const fs::path&) {}, 0644},
        {"new file, umask 077", 077, [](const fs::path&) {}, 0600},
        {"replaced 0640 file", 022, regularFile(0640), 0640},
        {"replaced 0604 file, umask 077", 077, regularFile(0604), 0604},
        {"link to a file", 022, [](const fs::path& png) {
             std::ofstream(png.parent_path() / "target") << "target";
             fs::permissions(png.parent_path() / "target", fs::perms(0600));
             fs::create_symlink("target", png);
         }, 0644},
    };
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out.png");
        fs::remove(folder / "target");
        c.before(folder / "out.png");
        std::set<std::string> expectedNames = namesIn(folder);
        expectedNames.insert("out.png");
        const mode_t mask = c.umask;
        const ChildOutcome run = runLimited(render("cube.datavolume.brk", "out.png", "40x30"), folder, RLIM_INFINITY,
                                            [mask] { ::umask(mask); });
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "out.png")));
        EXPECT_EQ(permissionsOf(folder / "out.png"), c.expected);
        EXPECT_EQ(readPicture(folder / "out.png").width, 40u);
        EXPECT_EQ(namesIn(folder), expectedNames);
        if (fs::exists(folder / "target")) {
            EXPECT_EQ(readFile(folder / "target"), "target");
        }
    }
}

// A picture replaces only a regular file, nothing, or a link (the link
// itself) to a regular file or to nothing; anything else at its name is
// refused in one line, and the folder stays as it was.
TEST(HostPicture, ReplacesOnlyFilesAndLinksToFilesOrToNothing) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    for (const FileKind& kind : fileKinds()) {
        SCOPED_TRACE(kind.name);
        const ScratchFolder scratch;
        fs::copy_file(folder / "cube.datavolume.brk", scratch.path() / "cube.datavolume.brk");
        fs::copy_file(folder / "cube.datavolume.xml", scratch.path() / "cube.datavolume.xml");
        if (!kind.make(scratch.path() / "out.png")) {
            std::printf("skipped (%s): it cannot be made here\n", kind.name);
            continue;
        }
        auto before = entriesIn(scratch.path());
        const ProgramRun run = runBrickvis(render("cube.datavolume.brk", "out.png", "40x30"), scratch.path());
        if (*kind.refusal != '\0') {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "brickvis: cannot write out.png: it is " + std::string(kind.refusal) + "\n");
            EXPECT_EQ(entriesIn(scratch.path()), before);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch.path() / "out.png")));
        EXPECT_EQ(readPicture(scratch.path() / "out.png").width, 40u);
        // The link's target is as it was, and nothing else is left.
        auto after = entriesIn(scratch.path());
        before.erase("out.png");
        after.erase("out.png");
        EXPECT_EQ(after, before);
    }
}

// The limit a refusal names is real: a picture of that width is drawn whole
// (centred, not clipped to a smaller viewport), one pixel more is refused.
TEST(HostLimits, RenderRefusesPicturesLargerThanTheContextGives) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    ASSERT_EQ(runBrickvis(render("cube.datavolume.brk", "cube.png", "40x30"), folder).status, 0);
    const std::string previous = readFile(folder / "cube.png");
    const ProgramRun huge = runBrickvis(render("cube.datavolume.brk", "cube.png", "32768x32768"), folder);
    EXPECT_EQ(huge.status, 1);
    const NamedLimit limit = namedLimit(huge.err, "brickvis: cannot draw 32768 x 32768 pixels: ");
    ASSERT_GT(limit.width, 0u) << huge.err;
    EXPECT_TRUE(limit.subject == "the OpenGL pbuffer is" || limit.subject == "the OpenGL viewport is" ||
                limit.subject == "OpenGL 2D textures are")
        << limit.subject;
    EXPECT_EQ(readFile(folder / "cube.png"), previous);

    const std::uint32_t widest = limit.width;
    const std::string wider = std::to_string(widest + 1);
    const ProgramRun widerRun = runBrickvis(render("cube.datavolume.brk", "cube.png", wider + "x64"), folder);
    EXPECT_EQ(widerRun.status, 1);
    EXPECT_EQ(namedLimit(widerRun.err, "brickvis: cannot draw " + wider + " x 64 pixels: "), limit) << widerRun.err;
    EXPECT_EQ(readFile(folder / "cube.png"), previous);

    const ProgramRun widestRun =
        runBrickvis(render("cube.datavolume.brk", "cube.png", std::to_string(widest) + "x64"), folder);
    ASSERT_EQ(widestRun.status, 0) << widestRun.err;
    const Picture picture = readPicture(folder / "cube.png");
    EXPECT_EQ(picture.width, widest);
    EXPECT_NEAR(drawnCentreX(picture), widest / 2.0, 2 + widest / 200.0);
}

// A pair the driver cannot hold as one 3D texture is drawn through the cache
// of its bricks, read through the index of its records made beside it:
// drawn from one texture it would come out as white slices.
TEST(HostLimits, RenderDrawsAVolumeTheDriverCannotHoldThroughTheCache) {
    std::string refusal;
    {
        HeadlessContext context(16, 16);
        try {
            require3DTexture(800, 800, 800);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
    }
    if (refusal.empty()) GTEST_SKIP() << "this driver holds an 800^3 RGBA8 texture";
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    std::vector<std::string> args = render(sizedVolume(folder, "big", 800, 800, 800), "out.png", "64x48");
    args.insert(args.end(), {"--cache-memory", "64M"});
    const ProgramRun run = runBrickvis(args, folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(folder / "out.png"));
    EXPECT_TRUE(fs::exists(folder / "big.datavolume.brk.index"));
}

// The textures of a 512^3 volume need 1.28 GB (two copies of its 537 MB
// texture, the driver's and the one built, its half-resolution texture and a
// one-byte selection mask); under a 1 GB budget the pair is drawn through
// the cache instead, in the memory it is given.
TEST(HostLimits, RenderDrawsTexturesThatDoNotFitInMemoryThroughTheCache) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    std::vector<std::string> args = render(sizedVolume(folder, "big", 512, 512, 512), "out.png", "64x48");
    args.insert(args.end(), {"--cache-memory", "64M"});
    const ChildOutcome run = runLimited(args, folder, RLIM_INFINITY, residentLimit(rlim_t(1) << 30));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder / "out.png"));
    EXPECT_TRUE(fs::exists(folder / "big.datavolume.brk.index"));
}

// The raw voxels and their floats are counted before either is allocated;
// the host's out-of-memory message names what did not fit.
TEST(HostLimits, ConvertRefusesVoxelsThatDoNotFitInMemory) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    {
        std::ofstream(folder / "sparse.raw").flush();
    }
    fs::resize_file(folder / "sparse.raw", 100000ull * 100000 * 10);
    const ChildOutcome run =
        runLimited({"convert", "sparse.raw", "--size", "100000x100000x10", "--type", "u8", "out.datavolume.brk"},
                   folder, RLIM_INFINITY, residentLimit(rlim_t(1) << 30));
    fs::remove(folder / "sparse.raw");
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(refusalWithAmount(
        run.err, "brickvis: converting 100000x100000x10 u8 voxels needs 500 GB of memory, but only "))
        << run.err;
    EXPECT_EQ(namesIn(folder), std::set<std::string>{});
}

// The importer's own out-of-memory exception (its library's copy of the
// class) reaches the host as a std::bad_alloc; its message is printed.
TEST(HostLimits, APlugInsOutOfMemoryMessageIsPrinted) {
    const CubeFolder cube;
    const fs::path& folder = cube.path();
    const ChildOutcome run =
        runLimited(render(sizedVolume(folder, "vast", 100000, 100000, 100000), "out.png", "64x48"), folder,
                   RLIM_INFINITY, residentLimit(rlim_t(1) << 30));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(memoryRefusal(run.err)) << run.err;
    EXPECT_FALSE(fs::exists(folder / "out.png"));
}

// Through the window 0..1, NaN and -inf are drawn as the lowest values
// (transparent, like 0.01 below the opacity ramp), +inf as the highest (an
// opaque block); none is an undefined conversion, which the sanitizer build
// would abort on.
TEST(HostRender, DrawsNaNAndInfiniteValues) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const std::pair<const char*, float> blocks[] = {{"nan", std::numeric_limits<float>::quiet_NaN()},
                                                    {"negative-infinity", -std::numeric_limits<float>::infinity()},
                                                    {"low", 0.01f},
                                                    {"infinity", std::numeric_limits<float>::infinity()}};
    std::map<std::string, std::string> pictures;
    for (const auto& [name, value] : blocks) {
        SCOPED_TRACE(name);
        const std::string stem = name;
        writeBlockRaw(folder / (stem + ".raw"), value);
        const ProgramRun convert = runBrickvis(
            {"convert", stem + ".raw", "--size", "16x16x8", "--type", "f32", "--range", "0:1", stem + ".datavolume.brk"},
            folder);
        ASSERT_EQ(convert.status, 0) << convert.err;
        const ProgramRun run = runBrickvis(quietly({"render", stem + ".datavolume.brk", "-o", stem + ".png", "--size",
                                                    "160x120", "--opacity", "0.02:1", "--select", "threshold:0.5",
                                                    "--drag", "selection:translate:0,0:0.2,0.2"}),
                                           folder);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        pictures[stem] = readFile(folder / (stem + ".png"));
    }
    EXPECT_EQ(pictures["nan"], pictures["low"]);
    EXPECT_EQ(pictures["negative-infinity"], pictures["low"]);
    // The infinite block shows, lit by the camera's light (its faces turned
    // away from the light may be darker than the background).
    const Picture low = readPicture(folder / "low.png"), infinity = readPicture(folder / "infinity.png");
    std::size_t lighter = 0;
    for (std::size_t i = 0; i < low.rgba.size(); i += 4) {
        const int behind = low.rgba[i] + low.rgba[i + 1] + low.rgba[i + 2];
        const int shown = infinity.rgba[i] + infinity.rgba[i + 1] + infinity.rgba[i + 2];
        lighter += shown > behind + 60;
    }
    EXPECT_GT(lighter, 200u);
}
