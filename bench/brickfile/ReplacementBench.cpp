// What the syncs that make a pair replacement crash-safe cost, on a 256^3
// data volume with every brick stored (32768 records, 268,828,672 bytes).
// Every run is a fresh process and starts with no dirty pages (sync) and
// with the output folder empty; the input pair is in the page cache.
//   ExportSyncing        the data exporter writing the pair, as it does
//   ExportSkippingSyncs  the same export with fsync turned into a no-op:
//                        this executable defines fsync, and the plug-in
//                        binds to it before libc's
//   ExportSyncingFiles   the same syncing only the two new files, not the
//                        journal and the folder
//   BrickvisCopy         `brickvis copy` of the pair (import and export)
//   CpAndSync            `cp` of both files, then `sync` of both and the folder
//   Cp                   `cp` of both files
// The exports time the export alone, inside the process; the others the
// whole processes. Repetitions run interleaved in random order; medians and
// spread are printed, then the ratios of medians.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "HostSession.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

enum class Syncs { All, None, NewFiles };
Syncs syncs = Syncs::All;
int syncCalls = 0;

// The new brick file and header of an export: stem.bricks and stem.header.
bool isNewFile(int fd) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    const std::string name(path, std::size_t(length > 0 ? length : 0));
    const auto endsWith = [&](const std::string& end) {
        return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".bricks") || endsWith(".header");
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" int fsync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++syncCalls;
    if (syncs == Syncs::None || (syncs == Syncs::NewFiles && !isNewFile(fd))) return 0;
    return next(fd);
}
#pragma GCC visibility pop

namespace {

constexpr std::uintmax_t kBrickFileBytes = 32768ull * 8204;
constexpr long kTmpfsMagic = 0x01021994;

const fs::path kFolder = fs::temp_directory_path() / "brickvis-replacement-bench";
const fs::path kSource = kFolder / "source.datavolume.brk";
const fs::path kSourceHeader = kFolder / "source.datavolume.xml";
const fs::path kOutFolder = kFolder / "out";
const fs::path kOut = kOutFolder / "copy.datavolume.brk";
const fs::path kOutHeader = kOutFolder / "copy.datavolume.xml";
const fs::path kResult = kFolder / "export-seconds";
std::string self;

// Runs a program to its end with the standard output quiet; false unless it
// exits with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    QuietStdout quiet;
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every run starts from an empty output folder and no dirty pages, so that
// no run pays for the writeback of another.
void startClean() {
    fs::remove_all(kOutFolder);
    fs::create_directories(kOutFolder);
    ::sync();
}

// A 256^3 u8 raw volume without a zero voxel, converted by `brickvis
// convert`: every brick holds non-empty cells and is stored.
bool makeSource() {
    fs::create_directories(kFolder);
    const fs::path raw = kFolder / "volume.raw";
    {
        std::vector<char> voxels(256 * 256 * 256);
        for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = char(1 + (i * 7919) % 255);
        std::ofstream(raw, std::ios::binary).write(voxels.data(), std::streamsize(voxels.size()));
    }
    const bool converted =
        run({brickvisProgram(), "convert", raw.string(), "--size", "256x256x256", "--type", "u8", kSource.string()});
    fs::remove(raw);
    return converted && fs::file_size(kSource) == kBrickFileBytes;
}

// The child of an export run: imports the source, then times its export
// and writes the seconds and the number of fsync calls to the result file.
int exportOnce(Syncs made) {
    HostSession session;
    {
        QuietStdout quiet;
        session.importVolume(kSource.string());
    }
    syncs = made;
    syncCalls = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        QuietStdout quiet;
        session.exportVolume(kOut.string());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(kResult) << seconds << ' ' << syncCalls << '\n';
    return 0;
}

const char* const kSyncsArgument[] = {"all", "none", "new-files"};

void Export(benchmark::State& state, Syncs made) {
    for (auto _ : state) {
        startClean();
        const std::vector<std::string> args = {self, "--export-once", kSyncsArgument[int(made)]};
        double seconds = 0.0;
        int calls = 0;
        if (!run(args) || !(std::ifstream(kResult) >> seconds >> calls) || calls == 0) {
            state.SkipWithError("the export failed, or no fsync reached this executable's definition");
            break;
        }
        state.counters["fsync_calls"] = calls;
        state.SetIterationTime(seconds);
    }
}

void Commands(benchmark::State& state, const std::vector<std::vector<std::string>>& commands) {
    for (auto _ : state) {
        startClean();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& command : commands)
            if (!run(command)) {
                state.SkipWithError(("failed: " + command[0]).c_str());
                return;
            }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void registerRun(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--export-once") == 0) {
        for (const Syncs made : {Syncs::All, Syncs::None, Syncs::NewFiles})
            if (argc == 3 && std::strcmp(argv[2], kSyncsArgument[int(made)]) == 0) return exportOnce(made);
        return 2;
    }

    self = fs::canonical("/proc/self/exe").string();
    if (!makeSource()) {
        std::fprintf(stderr, "cannot make the 256^3 source pair in %s\n", kFolder.c_str());
        return 1;
    }
    struct statfs fileSystem {};
    if (::statfs(kFolder.c_str(), &fileSystem) == 0 && long(fileSystem.f_type) == kTmpfsMagic)
        std::printf("warning: %s is on tmpfs, where a sync costs nothing\n", kFolder.c_str());

    const std::string src = kSource.string(), srcHeader = kSourceHeader.string();
    const std::string out = kOut.string(), outHeader = kOutHeader.string();
    registerRun(benchmark::RegisterBenchmark("ExportSyncing", Export, Syncs::All));
    registerRun(benchmark::RegisterBenchmark("ExportSkippingSyncs", Export, Syncs::None));
    registerRun(benchmark::RegisterBenchmark("ExportSyncingFiles", Export, Syncs::NewFiles));
    registerRun(benchmark::RegisterBenchmark(
        "BrickvisCopy", Commands, std::vector<std::vector<std::string>>{{brickvisProgram(), "copy", src, out}}));
    registerRun(benchmark::RegisterBenchmark(
        "CpAndSync", Commands,
        std::vector<std::vector<std::string>>{
            {"cp", src, out}, {"cp", srcHeader, outHeader}, {"sync", out, outHeader, kOutFolder.string()}}));
    registerRun(benchmark::RegisterBenchmark(
        "Cp", Commands, std::vector<std::vector<std::string>>{{"cp", src, out}, {"cp", srcHeader, outHeader}}));

    RatioReporter& reporter = runBenchmarks(argc, argv, {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"});

    const auto ms = [&](const char* name) { return reporter.timings[name].real * 1e3; };
    std::printf("export of 256^3, syncing / skipping its syncs: %.2f (%.0f ms / %.0f ms)\n",
                ms("ExportSyncing") / ms("ExportSkippingSyncs"), ms("ExportSyncing"), ms("ExportSkippingSyncs"));
    std::printf("of which the journal and folder syncs: %.0f ms (syncing / syncing only the new files: %.2f)\n",
                ms("ExportSyncing") - ms("ExportSyncingFiles"), ms("ExportSyncing") / ms("ExportSyncingFiles"));
    std::printf("cp of the pair, then sync / cp alone: %.2f (%.0f ms / %.0f ms)\n", ms("CpAndSync") / ms("Cp"),
                ms("CpAndSync"), ms("Cp"));
    std::printf("what the syncs add: %.0f ms to the export, %.0f ms to cp\n",
                ms("ExportSyncing") - ms("ExportSkippingSyncs"), ms("CpAndSync") - ms("Cp"));
    std::printf("brickvis copy (import and export) / cp then sync: %.2f (%.0f ms / %.0f ms)\n",
                ms("BrickvisCopy") / ms("CpAndSync"), ms("BrickvisCopy"), ms("CpAndSync"));
    fs::remove_all(kFolder);
    benchmark::Shutdown();
    return 0;
}
