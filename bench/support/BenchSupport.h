#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Seconds per iteration of one benchmark.
struct Timing {
    double real = 0.0;
    double cpu = 0.0;
};

// Prints as the console reporter does and keeps each benchmark's timing, the
// median when it runs with repetitions, for the ratios against its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // By benchmark name; a benchmark left out by a filter has no entry.
    std::map<std::string, Timing> timings;

private:
    std::set<std::string> medians_;
};

// Runs every registered benchmark with the given flags as defaults (flags on
// the command line override them) and returns what the reporter kept.
RatioReporter& runBenchmarks(int argc, char** argv, std::vector<std::string> defaults);

// Sends the standard output stream (the plug-ins' progress and resize lines)
// to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};
