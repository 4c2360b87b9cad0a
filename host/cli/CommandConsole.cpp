#include "cli/CommandConsole.h"

#include <unistd.h>

#include <iostream>

#include "voxels/StageMeter.h"

namespace {

std::ostream* answerStream = &std::cout;

}  // namespace

std::ostream& answers() { return *answerStream; }

CommandConsole::CommandConsole(ConsoleChoice choice)
    : standardOutput_(std::cout.rdbuf()), answers_(standardOutput_) {
    answers_.setf(std::ios::unitbuf);
    answerStream = &answers_;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::streambuf* standardError = std::cerr.rdbuf();
    if (choice.quiet) {
        std::cout.rdbuf(&nowhere_);
    } else if (choice.verbatim || terminal) {
        std::cout.rdbuf(standardError);
    } else {
        std::cout.rdbuf(&collapsed_.emplace(*standardError));
    }
    StageMeter::setShown(terminal && !choice.quiet);
}

CommandConsole::~CommandConsole() {
    std::cout.flush();
    std::cout.rdbuf(standardOutput_);
    answerStream = &std::cout;
}
