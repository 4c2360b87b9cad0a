/*
 * Swaps the buffer under std::cout while a CommandConsole lives. The constructor keeps the old
 * buffer for the answers and picks one target for checkpoints_, which then receives what is
 * written to std::cout; the destructor undoes the swap. answerStream is shared by the whole
 * program, so only one console may live at a time.
 */
#include "cli/CommandConsole.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "voxels/Interruption.h"
#include "voxels/StageMeter.h"

namespace {

std::ostream* answerStream = &std::cout;

}  // namespace

std::ostream& answers() { return *answerStream; }

// Single characters take the same path as longer writes, so a lone carriage return is an
// interruption point too.
CommandConsole::ProgressCheckpoints::int_type CommandConsole::ProgressCheckpoints::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    xsputn(&text, 1);
    return c;
}

std::streamsize CommandConsole::ProgressCheckpoints::xsputn(const char* text, std::streamsize count) {
    // The text goes out before the check, so a line that meets an interruption is still passed on.
    target_->sputn(text, count);
    if (std::find(text, text + count, '\r') == text + count) return count;
    try {
        checkInterruption();
    } catch (...) {
        std::cerr.tie(nullptr);
        throw;
    }
    return count;
}

CommandConsole::CommandConsole(ConsoleChoice choice)
    : standardOutput_(std::cout.rdbuf()), standardExceptions_(std::cout.exceptions()), answers_(standardOutput_) {
    answers_.setf(std::ios::unitbuf);
    answerStream = &answers_;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::streambuf* standardError = std::cerr.rdbuf();
    if (choice.quiet) {
        checkpoints_.setTarget(nowhere_);
    } else if (choice.verbatim || terminal) {
        checkpoints_.setTarget(*standardError);
    } else {
        checkpoints_.setTarget(collapsed_.emplace(*standardError));
    }
    std::cout.rdbuf(&checkpoints_);
    // Without badbit here the stream would swallow an exception from its buffer and only mark
    // itself bad.
    std::cout.exceptions(std::ios::badbit);
    StageMeter::setShown(terminal && !choice.quiet);
}

// An interruption leaves std::cout bad: it is made good again, and std::cerr
// tied to it again, before the console is flushed and standard output comes back.
CommandConsole::~CommandConsole() {
    std::cout.clear();
    std::cout.exceptions(standardExceptions_);
    std::cerr.tie(&std::cout);
    std::cout.flush();
    std::cout.rdbuf(standardOutput_);
    answerStream = &std::cout;
}
