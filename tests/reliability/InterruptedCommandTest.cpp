// `brickvis convert` and `brickvis copy` of a 256^3 volume over a good pair,
// stopped by SIGINT or SIGTERM at random moments: the program dies of the
// signal (or finishes first and exits 0), leaves no temporary file in the
// folder, and the pair is the old one byte for byte or the new one whole.
// A convert over an OME-Zarr store, killed with SIGKILL at random moments:
// the next open of the name (info) finds the old store or the new one whole
// and leaves nothing behind, and the next convert over it succeeds.
// The moments come from a seeded generator (BRICKVIS_SIGNAL_SEED sets
// another seed); the seed and each moment are printed, so that a failing
// round can be replayed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "StoreFiles.h"

namespace {

namespace fs = std::filesystem;

const char kPair[] = "volume.datavolume.brk";
const char kHeader[] = "volume.datavolume.xml";

// A raw u8 volume of side^3 voxels, a pattern with no empty brick.
void writeRawCube(const fs::path& path, int side) {
    std::string voxels(std::size_t(side) * side * side, '\0');
    std::size_t i = 0;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) voxels[i++] = char((x + 2 * y + 3 * z) % 251);
    writeFile(path, voxels);
}

std::vector<std::string> convertArgs(const fs::path& raw, int side, const fs::path& out) {
    const std::string size = std::to_string(side);
    return {"convert", raw.string(), "--size", size + "x" + size + "x" + size, "--type", "u8", out.string()};
}

// Runs brickvis in a child with SIGINT and SIGTERM at their defaults (a
// test started in the background has SIGINT ignored), alongside(pid) beside it.
ChildOutcome runBrickvisAlongside(const std::vector<std::string>& args,
                                  const std::function<void(pid_t)>& alongside = {}) {
    const BrickvisCommand command(args);
    return runInChildAlongside(
        [&] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            command.exec();
        },
        alongside);
}

void runOrFail(const std::vector<std::string>& args) {
    const ChildOutcome run = runBrickvisAlongside(args);
    if (!run.exited || run.exitCode != 0) throw std::runtime_error("brickvis " + args[0] + " failed: " + run.err);
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (first && second) {
        first.read(x.data(), std::streamsize(x.size()));
        second.read(y.data(), std::streamsize(y.size()));
        if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// "old" or "new" when the folder's pair is that pair byte for byte,
// otherwise "neither".
std::string whichPair(const fs::path& folder, const fs::path& oldPair, const fs::path& newPair) {
    for (const auto& [name, pair] : {std::pair{"old", oldPair}, std::pair{"new", newPair}})
        if (sameBytes(folder / kPair, pair / kPair) && sameBytes(folder / kHeader, pair / kHeader)) return name;
    return "neither";
}

std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".brickvis-", 0) == 0) found.push_back(entry.path().filename());
    return found;
}

unsigned seedOfTheRun() {
    const char* chosen = std::getenv("BRICKVIS_SIGNAL_SEED");
    return chosen ? unsigned(std::strtoul(chosen, nullptr, 10)) : 20270101u;
}

// Three pairs made once: the old one (a small volume) that each round
// starts from, the new one that convert makes of the 256^3 volume, and the
// one copy makes of that.
class InterruptedCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new ScratchFolder;
        const fs::path root = files->path();
        for (const char* name : {"old", "converted", "copied"}) fs::create_directory(root / name);
        writeRawCube(root / "small.raw", 32);
        writeRawCube(root / "large.raw", 256);
        runOrFail(convertArgs(root / "small.raw", 32, root / "old" / kPair));
        runOrFail(convertArgs(root / "large.raw", 256, root / "converted" / kPair));
        runOrFail({"copy", (root / "converted" / kPair).string(), (root / "copied" / kPair).string()});
    }
    static void TearDownTestSuite() { delete files; }

    // Rounds of command (which writes over folder/kPair, where the old pair
    // lies) stopped at random moments within the time of its clean run.
    void interruptAtRandom(const std::function<std::vector<std::string>(const fs::path&)>& command,
                           const fs::path& newPair) {
        const fs::path root = files->path();
        const unsigned seed = seedOfTheRun();
        std::mt19937 random(seed);
        const double cleanSeconds = secondsOfCleanRun(command);
        std::uniform_real_distribution<double> delay(0.0, cleanSeconds);
        std::printf("seed %u (BRICKVIS_SIGNAL_SEED), a clean run takes %.3f s\n", seed, cleanSeconds);
        for (int round = 0; round < kRounds; ++round) {
            const double seconds = delay(random);
            const int signal = random() % 3 == 0 ? SIGTERM : SIGINT;
            std::printf("round %d: %s after %.3f s\n", round, strsignal(signal), seconds);
            std::fflush(stdout);
            SCOPED_TRACE("round " + std::to_string(round));
            ScratchFolder folder;
            fs::copy(root / "old", folder.path());
            const ChildOutcome run = runBrickvisAlongside(command(folder.path()), [&](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                ::kill(pid, signal);
            });
            const std::string pair = whichPair(folder.path(), root / "old", newPair);
            EXPECT_TRUE(temporariesIn(folder.path()).empty()) << ::testing::PrintToString(temporariesIn(folder.path()));
            if (run.exited) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(pair, "new");
            } else {
                EXPECT_EQ(run.signal, signal) << run.err;
                EXPECT_TRUE(pair == "old" || pair == "new") << pair;
            }
            std::printf("  %s, pair %s\n", run.exited ? "finished" : "died of the signal", pair.c_str());
        }
    }

    static inline ScratchFolder* files = nullptr;

private:
    static constexpr int kRounds = 12;

    double secondsOfCleanRun(const std::function<std::vector<std::string>(const fs::path&)>& command) {
        ScratchFolder folder;
        fs::copy(files->path() / "old", folder.path());
        const auto start = std::chrono::steady_clock::now();
        runOrFail(command(folder.path()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(InterruptedCommand, ConvertOverAGoodPairLeavesItWholeAndNothingBehind) {
    const fs::path raw = files->path() / "large.raw";
    interruptAtRandom([&](const fs::path& folder) { return convertArgs(raw, 256, folder / kPair); },
                      files->path() / "converted");
}

TEST_F(InterruptedCommand, CopyOverAGoodPairLeavesItWholeAndNothingBehind) {
    const std::string source = (files->path() / "converted" / kPair).string();
    interruptAtRandom([&](const fs::path& folder) { return std::vector<std::string>{"copy", source, folder / kPair}; },
                      files->path() / "copied");
}

// The old store of a 32^3 volume, and the new one of 96^3 in 24^3 chunks:
// enough files that the kills fall among the writing as well as the swap.
TEST(KilledStoreConvert, TheNextOpenFindsTheOldStoreOrTheNewOneWhole) {
    const ScratchFolder files;
    const fs::path root = files.path();
    for (const char* name : {"old", "new"}) fs::create_directory(root / name);
    writeRawCube(root / "small.raw", 32);
    writeRawCube(root / "large.raw", 96);
    const auto convertLarge = [&](const fs::path& folder) {
        std::vector<std::string> args = convertArgs(root / "large.raw", 96, folder / "s.ome.zarr");
        args.insert(args.end() - 1, {"--chunks", "24,24,24"});
        return args;
    };
    runOrFail(convertArgs(root / "small.raw", 32, root / "old" / "s.ome.zarr"));
    const auto start = std::chrono::steady_clock::now();
    runOrFail(convertLarge(root / "new"));
    const double cleanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::map<std::string, std::string> oldStore = storeTreeOf(root / "old" / "s.ome.zarr");
    const std::map<std::string, std::string> newStore = storeTreeOf(root / "new" / "s.ome.zarr");
    const unsigned seed = seedOfTheRun();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay(0.0, 1.2 * cleanSeconds);
    std::printf("seed %u (BRICKVIS_SIGNAL_SEED), a clean run takes %.3f s\n", seed, cleanSeconds);
    for (int round = 0; round < 6; ++round) {
        const double seconds = delay(random);
        SCOPED_TRACE("killed after " + std::to_string(seconds) + " s");
        const ScratchFolder folder;
        fs::copy(root / "old", folder.path(), fs::copy_options::recursive);
        const ChildOutcome run = runBrickvisAlongside(convertLarge(folder.path()), [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            ::kill(pid, SIGKILL);
        });
        const ProgramRun info = runBrickvis({"info", "s.ome.zarr"}, folder.path());
        EXPECT_EQ(info.status, 0) << info.err;
        const std::map<std::string, std::string> found = storeTreeOf(folder.path() / "s.ome.zarr");
        const char* which = found == oldStore ? "old" : found == newStore ? "new" : "neither";
        EXPECT_NE(std::string(which), "neither");
        if (run.exited) {
            EXPECT_EQ(std::string(which), "new");
        }
        EXPECT_EQ(temporariesIn(folder.path()), std::vector<std::string>());
        std::printf("round %d: %s after %.3f s, store %s\n", round, run.exited ? "finished" : "killed", seconds, which);
        runOrFail(convertLarge(folder.path()));
        EXPECT_EQ(storeTreeOf(folder.path() / "s.ome.zarr"), newStore);
    }
}

// How a streamed convert ended whose input a test cut short.
struct CutOutcome {
    int status = 0;   // as waitpid gives it
    std::string err;  // the whole standard error
};

// Runs brickvis with args, its standard error read as it comes; at its first
// progress line (" %"), when the range pass has read the input and the
// conversion has begun to read it again, brickvis is stopped, input cut to
// a third of its bytes, and brickvis let go on.
CutOutcome convertCutShortAtTheFirstProgressLine(const std::vector<std::string>& args, const fs::path& input) {
    const BrickvisCommand command(args);
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        command.exec();
    }
    ::close(err[1]);
    CutOutcome outcome;
    bool cut = false;
    char buffer[4096];
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        outcome.err.append(buffer, std::size_t(got));
        if (!cut && outcome.err.find(" %") != std::string::npos) {
            ::kill(child, SIGSTOP);
            fs::resize_file(input, fs::file_size(input) / 3);
            ::kill(child, SIGCONT);
            cut = true;
        }
    }
    ::close(err[0]);
    while (::waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

// A streamed convert whose input becomes shorter while it is read fails
// with one line and leaves the pair that was there whole. Should a round's
// conversion have read the input to its end before the cut, it ends well
// and proves nothing: rounds run until one is refused, at most five.
TEST_F(InterruptedCommand, ConvertOfAnInputCutShortWhileItIsReadKeepsTheOldPair) {
    const fs::path root = files->path();
    bool refused = false;
    for (int round = 0; round < 5 && !refused; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScratchFolder folder;
        fs::copy(root / "old", folder.path());
        const fs::path input = folder.path() / "input.raw";
        fs::copy_file(root / "large.raw", input);
        std::vector<std::string> args = convertArgs(input, 256, folder.path() / kPair);
        args.push_back("--stream");
        const CutOutcome run = convertCutShortAtTheFirstProgressLine(args, input);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
        const std::string pair = whichPair(folder.path(), root / "old", root / "converted");
        EXPECT_TRUE(temporariesIn(folder.path()).empty()) << ::testing::PrintToString(temporariesIn(folder.path()));
        if (WEXITSTATUS(run.status) == 0) {
            EXPECT_EQ(pair, "new");
            continue;
        }
        refused = true;
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        const std::string line = "brickvis: cannot read " + input.string() + ": it became shorter while it was read\n";
        ASSERT_GE(run.err.size(), line.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
        EXPECT_EQ(pair, "old");
    }
    EXPECT_TRUE(refused) << "every round read the input whole before it was cut";
}

}  // namespace
