// Reading a header whose element holds 900 KB of "&amp;" against a header of
// the same length whose element holds plain letters, each read as a user
// reads it: one fresh `brickvis info` process per iteration, which imports
// the pair and prints its header (the header is read twice). A third pair,
// the same header with an empty element, shows what a process costs besides
// the long text. Repetitions of the three run interleaved in random order;
// medians, minima, maxima and spread are printed, then the ratios of medians.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::temp_directory_path() / "brickvis-xml-bench";
constexpr std::size_t kTextBytes = 900000;

std::string brickFile(const char* pair) { return (kFolder / (std::string(pair) + ".datavolume.brk")).string(); }
std::string headerFile(const char* pair) { return (kFolder / (std::string(pair) + ".datavolume.xml")).string(); }

// An empty brick file and a header of an 8^3 volume whose "note" element,
// which the importer does not look at, holds the text.
void writePair(const char* pair, const std::string& text) {
    std::ofstream(brickFile(pair), std::ios::binary);
    std::ofstream(headerFile(pair)) << "<volume>\n\t<blocks>0</blocks>\n\t<note>" << text
                                    << "</note>\n\t<scale x='1' y='1' z='1'/>\n\t<size x='8' y='8' z='8'/>\n"
                                       "</volume>\n";
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// One `brickvis info` process on the pair; false unless it exits with 0.
bool runInfo(const std::string& file) {
    const char* program = brickvisProgram().c_str();
    const char* arguments[] = {program, "info", file.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void readHeader(benchmark::State& state, const char* pair) {
    const std::string file = brickFile(pair);
    QuietStdout quiet;  // the child inherits the quiet standard output
    for (auto _ : state) {
        if (!runInfo(file)) {
            state.SkipWithError("brickvis info failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(headerFile(pair))));
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void registerPair(const char* name, const char* pair) {
    benchmark::RegisterBenchmark(name, readHeader, pair)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest);
}

}  // namespace

int main(int argc, char** argv) {
    fs::create_directories(kFolder);
    writePair("empty", "");
    writePair("plain", std::string(kTextBytes, 'a'));
    writePair("entities", repeated("&amp;", kTextBytes / 5));
    registerPair("EmptyNote", "empty");
    registerPair("PlainLetters", "plain");
    registerPair("Entities", "entities");

    RatioReporter& reporter = runBenchmarks(argc, argv, {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"});

    const double empty = reporter.timings["EmptyNote"].real;
    const double plain = reporter.timings["PlainLetters"].real;
    const double entities = reporter.timings["Entities"].real;
    std::printf("brickvis info, 900 KB of \"&amp;\" / as many plain letters: %.2f (near 1)\n", entities / plain);
    std::printf("the same beyond an empty note (%.1f ms): %.1f ms / %.1f ms = %.2f\n", empty * 1e3,
                (entities - empty) * 1e3, (plain - empty) * 1e3, (entities - empty) / (plain - empty));
    fs::remove_all(kFolder);
    benchmark::Shutdown();
    return 0;
}
