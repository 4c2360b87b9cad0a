#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

// A stage of a long command shown as "<stage> N %" overwriting itself, on a
// terminal only: a captured log gets none of it. The line ends with the
// stage, at 100 %. The lines go to std::cout; whether its console is a
// terminal is standard output's by default, and set by whoever sends
// std::cout elsewhere (brickvis's CommandConsole, to standard error).
class StageMeter {
public:
    StageMeter(std::string stage, std::size_t total) : stage_(std::move(stage)), total_(total) {
        if (shown()) show(0);
    }
    // A stage that an exception ends (an interruption, a failure) ends its
    // line where it stopped; a console that an interruption left bad (and
    // throwing at each write) is left alone.
    ~StageMeter() {
        if (!shown() || !std::cout.good()) return;
        if (std::uncaught_exceptions() == exceptionsBefore_) show(100);
        std::cout << std::endl;
    }
    StageMeter(const StageMeter&) = delete;
    StageMeter& operator=(const StageMeter&) = delete;

    void update(std::size_t done) {
        if (!shown() || total_ == 0) return;
        const std::uint32_t percent = std::uint32_t(100 * std::min(done, total_) / total_);
        if (percent != percent_) show(percent);
    }

    static bool shown() { return shownSetting(); }
    static void setShown(bool shown) { shownSetting() = shown; }

private:
    static bool& shownSetting() {
        static bool terminal = ::isatty(1) == 1;
        return terminal;
    }

    void show(std::uint32_t percent) {
        percent_ = percent;
        std::cout << "\r" << stage_ << " " << percent << " %" << std::flush;
    }

    std::string stage_;
    std::size_t total_;
    std::uint32_t percent_ = 0;
    int exceptionsBefore_ = std::uncaught_exceptions();
};
