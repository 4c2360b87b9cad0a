#pragma once

#include <optional>
#include <ostream>
#include <streambuf>

#include "cli/ProgressLineFilter.h"

// The stream of the host's own answers: the facts info prints, the "wrote"
// and "selected" lines, the viewer's new values. While a CommandConsole
// lives it is standard output, apart from std::cout; otherwise (the Python
// module, tests that run host code) it is std::cout itself.
std::ostream& answers();

// How a command's console lines are shown.
struct ConsoleChoice {
    bool verbatim = false;  // byte for byte, progress lines too
    bool quiet = false;     // not at all: neither the plug-ins' lines nor progress
};

// While it lives, a brickvis command's console: std::cout, where the
// plug-ins write their console lines (and the host code that writes for
// them, such as the conversion's exporter lines), goes to standard error,
// so that standard output holds only the command's answers (answers()).
// On standard error those lines are as written on a terminal or with
// verbatim, their runs of progress lines collapsed otherwise
// (ProgressLineFilter), and nowhere when quiet; the host's own progress
// lines (StageMeter) show when standard error is a terminal and the
// console is not quiet. Every answer is flushed as it is written, and
// std::cerr, tied to std::cout, flushes the console before each of its
// lines, so that a log of both streams keeps every line in its place.
// Each progress line on std::cout (a write holding a carriage return) is an
// interruption point of the thread that writes it (voxels/Interruption.h):
// std::cout lets the check's exception through to the code that wrote the
// line, a plug-in's export too, whose work it ends.
class CommandConsole {
public:
    explicit CommandConsole(ConsoleChoice choice);
    ~CommandConsole();
    CommandConsole(const CommandConsole&) = delete;
    CommandConsole& operator=(const CommandConsole&) = delete;

private:
    // Takes every byte and keeps none.
    class Nowhere : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    };

    // Passes every byte to target, each progress line an interruption
    // point. A target that fails is not told to the stream, so that only an
    // interruption makes std::cout throw. Before the interruption's exception
    // leaves, std::cerr is untied from std::cout, which that exception leaves
    // bad and throwing at each write, so that error lines still get out.
    class ProgressCheckpoints : public std::streambuf {
    public:
        void setTarget(std::streambuf& target) { target_ = &target; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override { return target_->pubsync(); }

    private:
        std::streambuf* target_ = nullptr;
    };

    std::streambuf* standardOutput_;
    std::ios::iostate standardExceptions_;
    std::ostream answers_;
    Nowhere nowhere_;
    std::optional<ProgressLineFilter> collapsed_;
    ProgressCheckpoints checkpoints_;
};
