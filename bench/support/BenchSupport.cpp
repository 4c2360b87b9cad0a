/*
 * Runs registered benchmarks and keeps one time per benchmark name, so callers can print ratios.
 * Also silences standard output for a scope by redirecting descriptor 1, which child processes
 * inherit.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (median) medians_.insert(name);
        // Without repetitions the iteration run is kept; once a median is stored, later iteration
        // runs cannot overwrite it.
        if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name))) {
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Dividing by the unit multiplier gives seconds: 5 ms / 1000 = 0.005.
            timings[name] = {run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

QuietStdout::QuietStdout() : saved_(dup(1)) {
    std::cout.flush();
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout() {
    std::cout.flush();
    // Flushed before descriptor 1 is restored, so text still buffered goes to /dev/null.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

RatioReporter& runBenchmarks(int argc, char** argv, std::vector<std::string> defaults) {
    static std::vector<std::string> kept;
    // The argument array points into these strings.
    kept = std::move(defaults);
    std::vector<char*> arguments(argv, argv + argc);
    // Defaults first, so that flags given on the command line override them.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) arguments.insert(arguments.begin() + 1, it->data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    static RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter;
}
