// The replacement of a brick file pair, checked from outside the exporter:
// exports killed at each rename, link, unlink, truncation, journal write and
// sync they make and at random moments, two exports racing for one pair,
// links and strangers' files in a world-writable sticky folder, and a live
// writer's temporaries beside another export.
//
// This executable defines renameat, linkat, unlinkat, fsync, pwrite,
// ftruncate and flock and exports them, so the dynamic linker binds the
// plug-ins' calls to these before libc's. Unarmed they only pass the call
// on; armed (in a forked child) they count and label each call and can stop
// or kill the process at one of them or make one fail.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "filesafety/Replacement.h"

namespace {

// ---- the trap behind the interposed calls ----

struct Trap {
    bool armed = false;
    int next = 0;                               // the index the next call gets
    std::vector<std::string>* trace = nullptr;  // the labels of the calls, when given
    int signalAt = -1;                          // the call (by index) that gets the signal ...
    std::string signalAtLabel;                  // ... or the first call with this label
    bool signalAfter = false;                   // after the call has been made instead of before
    int signal = SIGKILL;                       // 0: a pause instead
    int failAt = -1;                            // this call fails with EIO instead of being made
};

Trap trap;

// A name as a label: an export's stem stands as "stem" whatever its random
// letters, so that two exports of one pair make the same labels.
std::string roleOf(const std::string& name) {
    const std::string prefix = filesafety::kStemPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return name;
    const std::size_t dot = name.find('.', prefix.size());
    return "stem" + (dot == std::string::npos ? std::string() : name.substr(dot));
}

std::string roleOfDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return "folder";
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (length < 0) return "?";
    const std::string path(target, std::size_t(length));
    return roleOf(path.substr(path.find_last_of('/') + 1));
}

// For a call that changes an export's journal: what the stem holds once the
// change is made (" commit", " rollback" or " none", read as the importer
// reads a journal); nothing for any other file.
template <typename Change>
std::string journalOnceChanged(int fd, const Change& change) {
    if (roleOfDescriptor(fd) != "stem") return "";
    std::string content = filesafety::readSmallFile(fd);
    change(content);
    const std::optional<filesafety::Journal> journal = filesafety::decodeJournal(content);
    if (!journal) return " none";
    return journal->step == filesafety::Journal::Step::Commit ? " commit" : " rollback";
}

template <typename Function>
Function libcDefinition(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "pair replacement test: %s not found after the test executable\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

void signalOrPause() {
    if (trap.signal != 0)
        ::raise(trap.signal);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

template <typename Label, typename Perform>
auto trapped(const Label& label, const Perform& perform) -> decltype(perform()) {
    if (!trap.armed) return perform();
    const int index = trap.next++;
    const std::string name = label();
    if (trap.trace) trap.trace->push_back(name);
    bool chosen = index == trap.signalAt;
    if (!trap.signalAtLabel.empty() && name == trap.signalAtLabel) {
        chosen = true;
        trap.signalAtLabel.clear();
    }
    if (chosen && !trap.signalAfter) signalOrPause();
    decltype(perform()) result = -1;
    if (index == trap.failAt)
        errno = EIO;
    else
        result = perform();
    if (chosen && trap.signalAfter) {
        const int saved = errno;
        signalOrPause();
        errno = saved;
    }
    return result;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    static const auto next = libcDefinition<int (*)(int, const char*, int, const char*)>("renameat");
    return trapped([&] { return "renameat " + roleOf(from) + " " + roleOf(to); },
                   [&] { return next(fromFolder, from, toFolder, to); });
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    static const auto next = libcDefinition<int (*)(int, const char*, int, const char*, int)>("linkat");
    return trapped([&] { return "linkat " + roleOf(from) + " " + roleOf(to); },
                   [&] { return next(fromFolder, from, toFolder, to, flags); });
}

int unlinkat(int folder, const char* name, int flags) noexcept {
    static const auto next = libcDefinition<int (*)(int, const char*, int)>("unlinkat");
    return trapped([&] { return "unlinkat " + roleOf(name); }, [&] { return next(folder, name, flags); });
}

int fsync(int fd) {
    static const auto next = libcDefinition<int (*)(int)>("fsync");
    return trapped([&] { return "fsync " + roleOfDescriptor(fd); }, [&] { return next(fd); });
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    static const auto next = libcDefinition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return trapped(
        [&] {
            return "pwrite " + roleOfDescriptor(fd) + journalOnceChanged(fd, [&](std::string& content) {
                       if (content.size() < std::size_t(offset) + count) content.resize(std::size_t(offset) + count);
                       content.replace(std::size_t(offset), count, static_cast<const char*>(bytes), count);
                   });
        },
        [&] { return next(fd, bytes, count, offset); });
}

int ftruncate(int fd, off_t length) noexcept {
    static const auto next = libcDefinition<int (*)(int, off_t)>("ftruncate");
    return trapped(
        [&] {
            return "ftruncate " + roleOfDescriptor(fd) +
                   journalOnceChanged(fd, [&](std::string& content) { content.resize(std::size_t(length)); });
        },
        [&] { return next(fd, length); });
}

int flock(int fd, int operation) noexcept {
    static const auto next = libcDefinition<int (*)(int, int)>("flock");
    return trapped([&] { return "flock " + roleOfDescriptor(fd) + ((operation & LOCK_NB) ? " nonblocking" : ""); },
                   [&] { return next(fd, operation); });
}

}  // extern "C"
#pragma GCC visibility pop

namespace {

constexpr char kPair[] = "pair.datavolume.brk";
constexpr char kHeader[] = "pair.datavolume.xml";
constexpr uid_t kStranger = 65534;  // nobody

// ---- pairs on disk ----

// The bytes at a name when it holds a regular file (a link is not followed).
std::optional<std::string> regularFileAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return readFile(path);
}

struct PairFiles {
    std::optional<std::string> bricks;
    std::optional<std::string> header;
    bool operator==(const PairFiles& o) const { return bricks == o.bricks && header == o.header; }
};

PairFiles pairIn(const ScratchFolder& folder) {
    return {regularFileAt(folder / kPair), regularFileAt(folder / kHeader)};
}

void writePair(const ScratchFolder& folder, const PairFiles& pair) {
    if (pair.bricks) writeFile(folder / kPair, *pair.bricks);
    if (pair.header) writeFile(folder / kHeader, *pair.header);
}

// The names an export's stem gives its files, in a folder.
std::vector<std::string> temporariesIn(const ScratchFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(filesafety::kStemPrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text;
}

// A data volume whose every brick holds cells made from seed: two seeds,
// two different pairs.
void fillEveryBrick(Environment& environment, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                    float seed) {
    captureConsole([&] { environment.resizeVolumes(width, height, depth); });
    DataVolume& volume = environment.currentDataVolume();
    std::vector<DataCell> cells(512);
    volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick&) {
        for (int i = 0; i < 512; ++i) cells[i] = {seed, float(i), float(8 * (bx + by + bz)), 1.0f};
        volume.setBrick(bx * 8, by * 8, bz * 8, DataVolume::Ref(cells.data()));
    });
}

// One volume to export and the pair a clean export of it writes.
struct Volume {
    Volume(std::uint32_t width, std::uint32_t height, std::uint32_t depth, float seed) {
        fillEveryBrick(environment, width, height, depth, seed);
        ScratchFolder elsewhere;
        const ConsoleText console = captureConsole(
            [&] { sharedPlugin("brick_data_exporter").create<Exporter>(environment)->Export(elsewhere / kPair); });
        if (!console.err.empty()) throw std::runtime_error("the reference export failed: " + console.err);
        pair = pairIn(elsewhere);
    }
    TestEnvironment environment;
    PairFiles pair;
};

// ---- children ----

// A pipe for handshakes between this process and its children.
class Handshake {
public:
    Handshake() {
        if (::pipe(fds_) != 0) throw std::runtime_error("cannot create a pipe");
    }
    ~Handshake() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    void send(int value) const {
        if (::write(fds_[1], &value, sizeof value) != ssize_t(sizeof value)) throw std::runtime_error("pipe write");
    }
    int receive() const {
        int value = -1;
        return ::read(fds_[0], &value, sizeof value) == ssize_t(sizeof value) ? value : -1;
    }

private:
    int fds_[2];
};

// A child running body; killed, it leaves no core file.
ChildOutcome runChild(const std::function<void()>& body) { return runWithLimit(RLIMIT_CORE, 0, body); }

// The failures the current test has recorded so far.
int failuresSoFar() {
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result.total_part_count(); ++i) failures += result.GetTestPartResult(i).failed() ? 1 : 0;
    return failures;
}

// Waits until the child has stopped (true) or ended, leaving its state to be
// collected by whoever forked it.
bool awaitStop(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 && info.si_code == CLD_STOPPED;
}

// Waits up to two seconds for the child to end, leaving its state to be
// collected.
void awaitEnd(pid_t pid) {
    for (int tries = 0; tries < 200; ++tries) {
        siginfo_t info{};
        // An error: the thread that forked it has collected it already.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// In a child: becomes the stranger, a second user without any group of ours.
void becomeStranger() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kStranger) != 0 || ::setuid(kStranger) != 0)
        throw std::runtime_error("cannot become the second user");
}

// A world-writable folder with the sticky bit, as /tmp is.
void makeSharedLikeTmp(const ScratchFolder& folder) {
    std::filesystem::permissions(folder.path(), std::filesystem::perms(01777));
}

// ---- the fixture ----

class PairReplacement : public testing::Test {
protected:
    explicit PairReplacement(std::uint32_t edgeOfB = 16) : b(edgeOfB, edgeOfB, edgeOfB, 2.0f) {}

    // Exports in this process; returns the error lines.
    static std::string exportPair(Environment& environment, const std::string& brickFile) {
        auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(environment);
        return captureConsole([&] { exporter->Export(brickFile); }).err;
    }

    static ConsoleText importPair(const std::string& brickFile) {
        TestEnvironment target;
        auto importer = sharedPlugin("brick_data_importer").create<Importer>(target);
        return captureConsole([&] { importer->Import(brickFile); });
    }

    // In a forked child, armed as given: export B over what the folder holds.
    ChildOutcome exportInChild(const ScratchFolder& folder, const Trap& armed) {
        return runChild([&] { exportInChildBody(folder, armed); });
    }
    void exportInChildBody(const ScratchFolder& folder, const Trap& armed) {
        auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(b.environment);
        trap = armed;
        trap.armed = true;
        exporter->Export(folder / kPair);
    }

    // The labels of the calls of one export of B over previous, made in this
    // process, with the call failAt failing.
    std::vector<std::string> traceOfExport(const PairFiles& previous, int failAt) {
        ScratchFolder folder;
        writePair(folder, previous);
        std::vector<std::string> trace;
        auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(b.environment);
        captureConsole([&] {
            trap = Trap{};
            trap.trace = &trace;
            trap.failAt = failAt;
            trap.armed = true;
            exporter->Export(folder / kPair);
            trap = Trap{};
        });
        return trace;
    }

    // What a pair on disk is, for messages.
    std::string describe(const PairFiles& pair) const {
        if (pair == a.pair) return "A";
        if (pair == b.pair) return "B";
        if (pair == PairFiles{}) return "no pair";
        const auto which = [&](const std::optional<std::string>& bytes, const std::optional<std::string>& ofA,
                               const std::optional<std::string>& ofB) -> std::string {
            return !bytes ? "none" : bytes == ofA ? "A's" : bytes == ofB ? "B's" : "other bytes";
        };
        return "bricks " + which(pair.bricks, a.pair.bricks, b.pair.bricks) + ", header " +
               which(pair.header, a.pair.header, b.pair.header);
    }

    // One more export into the folder removes what interrupted exports left
    // there, says so in one line, and leaves no temporary of its own.
    void exportAgainLeavesNothing(const ScratchFolder& folder) {
        const std::vector<std::string> left = temporariesIn(folder);
        std::uint64_t bytes = 0;
        for (const std::string& name : left)
            if (!filesafety::isStem(name)) bytes += std::filesystem::file_size(folder / name);
        const std::string expected =
            left.empty() ? ""
                         : "Removed " + std::to_string(left.size()) + " temporary files (" + std::to_string(bytes) +
                               " bytes) left by interrupted exports in folder: " + folder.path().string() + "\n";
        EXPECT_EQ(exportPair(b.environment, folder / kPair), expected) << "left:" << joined(left);
        EXPECT_EQ(joined(temporariesIn(folder)), "");
        EXPECT_EQ(describe(pairIn(folder)), "B");
    }

    std::string settleLine(const char* what, const ScratchFolder& folder) const {
        return std::string(what) + " an interrupted replacement of brick file: " + folder / kPair + "\n";
    }

    Volume a{16, 16, 8, 1.0f};  // the pair on disk before the export
    Volume b;                   // what the export writes
};

// ---- killed at every call of the replacement ----

struct Scenario {
    const char* name;
    bool pairBefore;         // pair A is on disk when B is exported
    bool headerRenameFails;  // the new header cannot be renamed: the export rolls back
};

const Scenario kScenarios[] = {
    {"OverAPair", true, false},
    {"OverAPairRollingBack", true, true},
    {"IntoAnEmptyFolder", false, false},
    {"IntoAnEmptyFolderRollingBack", false, true},
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// The journal in the stem after the first performed calls of a trace:
// "commit", "rollback" or "" (none, or not readable).
std::string journalAfter(const std::vector<std::string>& trace, std::size_t performed) {
    std::string journal;
    for (std::size_t i = 0; i < performed; ++i) {
        for (const std::string change : {"pwrite stem ", "ftruncate stem "})
            if (trace[i].rfind(change, 0) == 0) journal = trace[i].substr(change.size());
        if (trace[i] == "unlinkat stem") journal = "";
    }
    return journal == "none" ? "" : journal;
}

int indexOf(const std::vector<std::string>& trace, const std::string& label) {
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] == label) return int(i);
    return -1;
}

class KilledExport : public PairReplacement, public testing::WithParamInterface<Scenario> {};

// SIGKILL before and after every interposed call from the first that matters
// (the failing rename, when one fails). After each kill, an import of the
// pair settles what the journal on disk says, in one line, and finds the old
// pair or the new one whole; the next export leaves no temporary file.
TEST_P(KilledExport, LeavesTheOldPairOrTheNewOneWhole) {
    const Scenario& scenario = GetParam();
    const PairFiles previous = scenario.pairBefore ? a.pair : PairFiles{};
    const std::string expectedBefore = describe(previous);

    std::vector<std::string> trace = traceOfExport(previous, -1);
    const int headerRename = indexOf(trace, std::string("renameat stem.header ") + kHeader);
    for (const std::string& label :
         {std::string("fsync stem.bricks"), std::string("fsync stem.header"), std::string("pwrite stem commit"),
          std::string("fsync folder"), std::string("renameat stem.bricks ") + kPair, std::string("unlinkat stem")})
        ASSERT_GE(indexOf(trace, label), 0) << label << " is not among the calls:" << joined(trace);
    ASSERT_GE(headerRename, 0) << joined(trace);
    if (scenario.pairBefore) {
        ASSERT_GE(indexOf(trace, std::string("linkat ") + kPair + " stem.old-bricks"), 0) << joined(trace);
    }
    const int failAt = scenario.headerRenameFails ? headerRename : -1;
    if (scenario.headerRenameFails) {
        trace = traceOfExport(previous, failAt);
        ASSERT_GE(indexOf(trace, "pwrite stem rollback"), 0) << joined(trace);
    }

    int survived = 0;
    for (int call = std::max(failAt, 0); call < int(trace.size()); ++call) {
        for (const bool after : {false, true}) {
            const std::string point = std::string(after ? "after " : "before ") + trace[call];
            SCOPED_TRACE("killed " + point + " (call " + std::to_string(call) + ")");
            const int failuresBefore = failuresSoFar();
            ScratchFolder folder;
            writePair(folder, previous);
            Trap armed;
            armed.signalAt = call;
            armed.signalAfter = after;
            armed.failAt = failAt;
            const ChildOutcome child = exportInChild(folder, armed);
            ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exitCode << ": " << child.err;

            const std::string journal = journalAfter(trace, std::size_t(call) + (after ? 1 : 0));
            const PairFiles before = pairIn(folder);
            const ConsoleText import = importPair(folder / kPair);
            const std::string found = describe(pairIn(folder));
            std::string expectedErr = journal == "commit"     ? settleLine("Completed", folder)
                                      : journal == "rollback" ? settleLine("Rolled back", folder)
                                                              : "";
            if (found == "no pair") expectedErr += "Cannot open header file: " + folder / kHeader + "\n";
            EXPECT_EQ(import.err, expectedErr) << "journal on disk: \"" << journal << "\"";
            // A journal tells which pair wins; without one the import changes nothing.
            const std::string settled = journal == "commit"     ? "B"
                                        : journal == "rollback" ? expectedBefore
                                                                : describe(before);
            EXPECT_EQ(found, settled) << "journal on disk: \"" << journal << "\"";
            EXPECT_TRUE(found == expectedBefore || found == "B") << found;
            exportAgainLeavesNothing(folder);
            if (failuresSoFar() == failuresBefore) ++survived;
        }
    }
    RecordProperty("kills_survived", survived);
    std::printf("%s: %d kills survived\n", scenario.name, survived);
}

INSTANTIATE_TEST_SUITE_P(AtEveryCall, KilledExport, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// ---- killed at random moments ----

// SIGKILL after a random delay while a 64^3 volume (512 records, 4.2 MB) is
// exported over a small pair: an import finds one of the two whole, settling
// a journal in one line when there is one, and the next export tidies up.
class LargeExport : public PairReplacement {
protected:
    LargeExport() : PairReplacement(64) {}

    // How long an export in a child takes, from its start to its end: the
    // median of three, which the random kills are spread over.
    double secondsOfCleanExport() {
        std::vector<double> seconds;
        for (int run = 0; run < 3; ++run) {
            ScratchFolder folder;
            writePair(folder, a.pair);
            Handshake microseconds;
            const ChildOutcome child = runChild([&] {
                auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(b.environment);
                const auto start = std::chrono::steady_clock::now();
                exporter->Export(folder / kPair);
                microseconds.send(
                    int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                            .count()));
            });
            if (!child.exited || !child.err.empty()) throw std::runtime_error("a clean export failed: " + child.err);
            seconds.push_back(microseconds.receive() / 1e6);
        }
        std::sort(seconds.begin(), seconds.end());
        return seconds[1];
    }
};

TEST_F(LargeExport, KilledAtRandomMomentsLeavesTheOldPairOrTheNewOneWhole) {
    const double exportSeconds = secondsOfCleanExport();
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> delay(0.0, exportSeconds);

    int killed = 0;
    int survived = 0;
    int endedWith[2] = {};  // A, B
    int settled = 0;
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        const double seconds = delay(random);
        SCOPED_TRACE("killed after " + std::to_string(seconds) + " s");
        ScratchFolder folder;
        writePair(folder, a.pair);
        // The child waits to be let go after its export, so that the pid it
        // sent still names it when the kill comes.
        Handshake pids;
        Handshake letGo;
        ChildOutcome child;
        std::thread exporting([&] {
            child = runChild([&] {
                auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(b.environment);
                pids.send(::getpid());
                exporter->Export(folder / kPair);
                letGo.receive();
            });
        });
        const pid_t pid = pids.receive();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        ::kill(pid, SIGKILL);
        letGo.send(0);
        exporting.join();
        ASSERT_EQ(child.signal, SIGKILL);
        if (child.out.find("Success saving file.") != std::string::npos) continue;  // finished before the kill
        ++killed;
        const int failuresBefore = failuresSoFar();
        const std::string before = describe(pairIn(folder));
        const ConsoleText import = importPair(folder / kPair);
        const std::string found = describe(pairIn(folder));
        if (import.err.empty()) {
            EXPECT_EQ(found, before) << "the import changed the pair";
        } else {
            EXPECT_EQ(import.err, settleLine("Completed", folder));
            EXPECT_EQ(found, "B");
        }
        EXPECT_TRUE(found == "A" || found == "B") << found;
        ++endedWith[found == "A" ? 0 : 1];
        settled += import.err.empty() ? 0 : 1;
        exportAgainLeavesNothing(folder);
        if (failuresSoFar() == failuresBefore) ++survived;
    }
    RecordProperty("kills_survived", survived);
    std::printf(
        "random moments within %.1f ms: %d of %d kills survived (%d left A, %d B, %d completed by the import)\n",
        exportSeconds * 1e3, survived, killed, endedWith[0], endedWith[1], settled);
    EXPECT_GE(killed, rounds / 4) << "the delays should end most exports early";
}

// ---- two exports racing ----

// Two children export different volumes to one pair at the same moment:
// each succeeds or fails cleanly, the pair is one of theirs whole, nothing
// is left behind. The first pauses between its two renames, where the other
// must wait for it.
TEST_F(PairReplacement, TwoExportsRacingForOnePairLeaveOneOfThemWhole) {
    Volume c(16, 8, 8, 4.0f);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScratchFolder folder;
        if (round % 2 == 0) writePair(folder, a.pair);
        Handshake ready;
        Handshake go;
        Volume* const exported[2] = {&b, &c};
        ChildOutcome outcomes[2];
        std::vector<std::thread> racers;
        // One child is forked at a time: a fork beside another thread's fork
        // could copy a lock that thread holds.
        for (int i = 0; i < 2; ++i) {
            racers.emplace_back([&, i] {
                outcomes[i] = runChild([&, i] {
                    auto exporter = sharedPlugin("brick_data_exporter").create<Exporter>(exported[i]->environment);
                    trap = Trap{};
                    if (i == 0) trap.signalAtLabel = std::string("renameat stem.bricks ") + kPair;
                    trap.signalAfter = true;
                    trap.signal = 0;
                    trap.armed = true;
                    ready.send(i);
                    go.receive();
                    exporter->Export(folder / kPair);
                });
            });
            EXPECT_GE(ready.receive(), 0);
        }
        go.send(0);
        go.send(1);
        for (std::thread& racer : racers) racer.join();

        std::vector<PairFiles> possible;
        for (int i = 0; i < 2; ++i) {
            const ChildOutcome& child = outcomes[i];
            // Not the exit code: under memcheck a child forked beside another
            // thread exits with 1 for what only that thread's stack held.
            ASSERT_TRUE(child.exited) << "signal " << child.signal;
            EXPECT_EQ(child.err.find("child: "), std::string::npos) << child.err;
            const bool succeeded = child.out.find("Success saving file.") != std::string::npos;
            if (succeeded) {
                EXPECT_EQ(child.err, "");
                possible.push_back(exported[i]->pair);
            } else {
                EXPECT_EQ(child.err.rfind("Cannot ", 0), 0u) << child.err;
                EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << child.err;
            }
        }
        if (possible.empty()) possible.push_back(round % 2 == 0 ? a.pair : PairFiles{});
        const PairFiles found = pairIn(folder);
        EXPECT_NE(std::find(possible.begin(), possible.end(), found), possible.end()) << describe(found);
        EXPECT_EQ(joined(temporariesIn(folder)), "");
    }
}

// ---- info racing exports ----

// What brickvis info printed of the pair, from its header line on.
std::string descriptionIn(const std::string& out) {
    const std::size_t header = out.find("Header: ");
    return header == std::string::npos ? "(no description) " + out : out.substr(header);
}

// brickvis info, run again and again while another process replaces the
// pair it describes, in turns, with two volumes of different sizes: each
// description is the one info gives of either pair alone, never the header
// of one beside the volume of the other (a size that the occupied box does
// not fit in).
TEST_F(PairReplacement, InfoDescribesThePairItImportedWhileExportsReplaceIt) {
    Volume large(96, 96, 96, 3.0f);
    Volume small(96, 96, 80, 5.0f);
    ScratchFolder folder;
    // Quiet: standard error holds no more than an error line.
    const BrickvisCommand info({"info", folder / kPair, "--quiet"});
    const auto describeAlone = [&](const PairFiles& pair) {
        writePair(folder, pair);
        const ChildOutcome run = runChild([&] { info.exec(); });
        if (run.exitCode != 0) throw std::runtime_error("info failed: " + run.err);
        return descriptionIn(run.out);
    };
    const std::string descriptions[2] = {describeAlone(large.pair), describeAlone(small.pair)};
    ASSERT_NE(descriptions[0], descriptions[1]);

    const int exports = 40;
    const int infos = 40;
    Handshake started;
    ChildOutcome exporter;
    std::thread exporting([&] {
        exporter = runChild([&] {
            auto toLarge = sharedPlugin("brick_data_exporter").create<Exporter>(large.environment);
            auto toSmall = sharedPlugin("brick_data_exporter").create<Exporter>(small.environment);
            started.send(0);
            for (int i = 0; i < exports; ++i) (i % 2 == 0 ? toLarge : toSmall)->Export(folder / kPair);
        });
    });
    // Each info is forked only once the exporter has been: one fork at a time.
    EXPECT_EQ(started.receive(), 0);
    int described[2] = {};
    for (int i = 0; i < infos; ++i) {
        SCOPED_TRACE("info " + std::to_string(i));
        const ChildOutcome run = runChild([&] { info.exec(); });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string description = descriptionIn(run.out);
        const int which = description == descriptions[0] ? 0 : description == descriptions[1] ? 1 : -1;
        EXPECT_GE(which, 0) << description;
        if (which >= 0) ++described[which];
    }
    exporting.join();
    EXPECT_EQ(exporter.exitCode, 0) << exporter.err;
    EXPECT_EQ(exporter.err, "");
    std::printf("info described the 96^3 pair %d times, the 96 x 96 x 80 pair %d times\n", described[0],
                described[1]);
}

// ---- a world-writable sticky folder ----

// Links that a stranger planted at both names of a pair in a folder like
// /tmp, pointing at root's private files or at names where nothing is: the
// export replaces the links with its own files and the targets stay as
// they were.
TEST_F(PairReplacement, LinksPlantedAtThePairAreReplacedAndTheirTargetsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    for (const bool targetsExist : {true, false}) {
        SCOPED_TRACE(targetsExist ? "links to root's files" : "links to nothing");
        ScratchFolder shared;
        makeSharedLikeTmp(shared);
        ScratchFolder outside;
        const std::string targets[2] = {outside / "private.brk", outside / "private.xml"};
        if (targetsExist)
            for (const std::string& target : targets) {
                writeFile(target, "root's own bytes of " + target);
                ::chmod(target.c_str(), 0600);
            }
        const ChildOutcome planter = runChild([&] {
            becomeStranger();
            if (::symlink(targets[0].c_str(), (shared / kPair).c_str()) != 0 ||
                ::symlink(targets[1].c_str(), (shared / kHeader).c_str()) != 0)
                throw std::runtime_error("cannot plant the links");
        });
        ASSERT_EQ(planter.exitCode, 0) << planter.err;

        EXPECT_EQ(exportPair(b.environment, shared / kPair), "");
        EXPECT_EQ(describe(pairIn(shared)), "B");
        for (const std::string& target : targets) {
            struct stat info {};
            if (!targetsExist) {
                EXPECT_NE(::lstat(target.c_str(), &info), 0) << target << " was created";
                continue;
            }
            EXPECT_EQ(readFile(target), "root's own bytes of " + target);
            ASSERT_EQ(::lstat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(info.st_uid, 0u);
        }
        EXPECT_EQ(joined(temporariesIn(shared)), "");
    }
}

// Temporaries of another export in a folder like /tmp, planted by this user
// or by a stranger: an export into the folder removes them, in one line, when
// their writer is dead (its stem is not locked, or gone), and leaves them be
// while the stem is locked.
TEST_F(PairReplacement, TemporariesGoWithTheirWriterOnly) {
    enum class Stem { Locked, Unlocked, Gone };
    const struct {
        const char* title;
        bool stranger;
        Stem stem;
    } cases[] = {
        {"own, writer alive", false, Stem::Locked},
        {"own, writer dead", false, Stem::Unlocked},
        {"own, stem gone", false, Stem::Gone},
        {"stranger's, writer alive", true, Stem::Locked},
        {"stranger's, writer dead", true, Stem::Unlocked},
        {"stranger's, stem gone", true, Stem::Gone},
    };
    const std::string stem = std::string(filesafety::kStemPrefix) + "plantedStem1";
    const std::vector<std::pair<std::string, std::string>> artefacts = {
        {stem + ".bricks", std::string(3000, 'b')},
        {stem + ".header", std::string(120, 'h')},
        {stem + ".old-bricks", std::string(50, 'o')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.stranger && ::geteuid() != 0) {
            std::printf("skipped (%s): acting as a second user needs root\n", c.title);
            continue;
        }
        ScratchFolder folder;
        makeSharedLikeTmp(folder);
        const ChildOutcome planter = runChild([&] {
            if (c.stranger) becomeStranger();
            ::umask(077);
            if (c.stem != Stem::Gone) writeFile(folder / stem, "");
            for (const auto& [name, bytes] : artefacts) writeFile(folder / name, bytes);
        });
        ASSERT_EQ(planter.exitCode, 0) << planter.err;
        const std::vector<std::string> planted = temporariesIn(folder);
        ASSERT_EQ(planted.size(), artefacts.size() + (c.stem == Stem::Gone ? 0 : 1));

        filesafety::Descriptor held;
        if (c.stem == Stem::Locked) {
            held.reset(::open((folder / stem).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        }
        const std::string err = exportPair(b.environment, folder / kPair);
        EXPECT_EQ(describe(pairIn(folder)), "B");
        if (c.stem == Stem::Locked) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(temporariesIn(folder), planted);
            for (const auto& [name, bytes] : artefacts) EXPECT_EQ(readFile(folder / name), bytes) << name;
        } else {
            EXPECT_EQ(err, "Removed " + std::to_string(planted.size()) +
                               " temporary files (3170 bytes) left by interrupted exports in folder: " +
                               folder.path().string() + "\n");
            EXPECT_EQ(joined(temporariesIn(folder)), "");
        }
    }
}

// Another user's dead temporaries in a sticky folder cannot be removed by an
// export that is not theirs (or root's): they stay, and none is claimed removed.
TEST_F(PairReplacement, TemporariesThatCannotBeRemovedAreNotClaimed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    ScratchFolder folder;
    makeSharedLikeTmp(folder);
    const std::string stem = std::string(filesafety::kStemPrefix) + "rootsDeadStem";
    writeFile(folder / stem, "");
    writeFile(folder / (stem + ".bricks"), std::string(3000, 'b'));
    const std::vector<std::string> planted = temporariesIn(folder);
    const ChildOutcome stranger = runChild([&] {
        becomeStranger();
        std::cerr << exportPair(b.environment, folder / kPair);
    });
    EXPECT_TRUE(stranger.exited);
    EXPECT_EQ(stranger.err, "");
    EXPECT_EQ(temporariesIn(folder), planted);
}

// A writer that has finished removes its stem and only then lets go of its
// lock. A settler that opened the stem just before the removal and locks it
// just after holds a journal nobody left behind: it must not act on it. The
// writer and the settler (an import) are stopped at those two calls to make
// the interleaving happen every time.
TEST_F(PairReplacement, AStemItsWriterIsRemovingIsNotSettled) {
    Volume c(16, 8, 8, 4.0f);
    const struct {
        const char* title;
        bool headerRenameFails;  // the writer rolled back, then another export wrote the pair
    } cases[] = {{"after a replacement", false}, {"after a rollback and another export", true}};
    const std::vector<std::string> trace = traceOfExport(PairFiles{}, -1);
    const int headerRename = indexOf(trace, std::string("renameat stem.header ") + kHeader);
    ASSERT_GE(headerRename, 0) << joined(trace);
    for (const auto& scene : cases) {
        SCOPED_TRACE(scene.title);
        ScratchFolder folder;
        Handshake pids;
        Trap writerTrap;
        writerTrap.signalAtLabel = "unlinkat stem";
        writerTrap.signal = SIGSTOP;
        writerTrap.failAt = scene.headerRenameFails ? headerRename : -1;
        ChildOutcome writer;
        std::thread writing([&] {
            writer = runChild([&] {
                pids.send(::getpid());
                exportInChildBody(folder, writerTrap);
            });
        });
        const pid_t writerPid = pids.receive();
        if (!awaitStop(writerPid)) {
            writing.join();
            FAIL() << "the writer did not reach the removal of its stem: " << writer.err;
        }
        const PairFiles expected = scene.headerRenameFails ? c.pair : b.pair;
        if (scene.headerRenameFails) {
            EXPECT_EQ(exportPair(c.environment, folder / kPair), "");
        }

        std::string importErr;
        std::thread reading([&] {
            const ChildOutcome reader = runChild([&] {
                pids.send(::getpid());
                trap = Trap{};
                trap.signalAtLabel = "flock stem nonblocking";
                trap.signal = SIGSTOP;
                trap.armed = true;
                std::cout << importPair(folder / kPair).err;
            });
            importErr = reader.out;
        });
        const pid_t readerPid = pids.receive();
        const bool readerStopped = awaitStop(readerPid);
        ::kill(writerPid, SIGCONT);
        awaitEnd(writerPid);
        ::kill(readerPid, SIGCONT);
        writing.join();
        reading.join();
        ASSERT_TRUE(readerStopped) << "the import did not try to lock the stem";

        EXPECT_EQ(writer.err, scene.headerRenameFails ? "Cannot replace header file: " + folder / kHeader + "\n" : "");
        EXPECT_EQ(importErr, "");
        EXPECT_TRUE(pairIn(folder) == expected) << describe(pairIn(folder));
        EXPECT_EQ(joined(temporariesIn(folder)), "");
    }
}

// A stranger's journal in a folder like /tmp naming root's pair, with the
// stranger's files as the "new" pair: the stranger cannot rename over root's
// files there, and root's import must not do it on the stranger's behalf.
// The import refuses the pair instead of reading it as good.
TEST_F(PairReplacement, AStrangersJournalDoesNotReplaceRootsPair) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    ScratchFolder shared;
    makeSharedLikeTmp(shared);
    writePair(shared, a.pair);
    const std::string stem = std::string(filesafety::kStemPrefix) + "strangerStem";
    const ChildOutcome planter = runChild([&] {
        becomeStranger();
        writeFile(shared / (stem + ".bricks"), *b.pair.bricks);
        writeFile(shared / (stem + ".header"), *b.pair.header);
        // A journal that names exactly these files, as a real writer's would.
        const filesafety::Folder folder(shared / kPair);
        filesafety::Journal journal;
        journal.first = kPair;
        journal.second = kHeader;
        journal.newFirst = *filesafety::identityAt(folder, stem + ".bricks");
        journal.newSecond = *filesafety::identityAt(folder, stem + ".header");
        journal.oldFirst = filesafety::identityAt(folder, kPair);
        writeFile(shared / stem, filesafety::encodeJournal(journal));
    });
    ASSERT_EQ(planter.exitCode, 0) << planter.err;

    EXPECT_EQ(importPair(shared / kPair).err,
              "Cannot complete an interrupted replacement of brick file: " + shared / kPair + "\n");
    EXPECT_EQ(describe(pairIn(shared)), "A");
}

}  // namespace
