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
        if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name))) {
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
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
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}
