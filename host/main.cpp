#include <algorithm>
#include <csignal>
#include <exception>
#include <iomanip>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/Interrupt.h"
#include "hosting/PluginFailure.h"
#include "voxels/Interruption.h"
#include "xml/Exception.h"

namespace {

// What every command takes besides its own options; main handles it.
const char kCommonOptions[] =
    "\n"
    "Standard output holds the command's answer; the plug-ins' console lines and\n"
    "progress lines, warnings and errors go to standard error. Every command also\n"
    "takes:\n"
    "  --quiet          leave out the plug-ins' console lines and the progress\n"
    "                   lines (warnings and errors stay)\n"
    "  --verbatim       pass the plug-ins' progress lines (\"  42 %\" ended by a\n"
    "                   carriage return) through byte for byte; without it, when\n"
    "                   standard error is not a terminal, each run of them is\n"
    "                   collapsed to its first line, one line per 10 % and its\n"
    "                   last, each ended by a newline\n";

void printOverview(std::ostream& out) {
    out << "usage: brickvis COMMAND [ARGS]\n"
           "       brickvis --version\n\nCommands:\n";
    for (const Command& c : commands()) out << "  " << std::left << std::setw(10) << c.name << c.summary << "\n";
    out << "\nRun 'brickvis COMMAND --help' for the options of a command.\n" << kCommonOptions
        << "\n"
           "Exit status: 0 when the command did its work; 1 when the work failed\n"
           "(one line on standard error says why: the plug-in's own when a plug-in\n"
           "failed, otherwise \"brickvis: ...\"); 2 for a usage error (an unknown\n"
           "command or option, a missing or malformed value, a wrong number of\n"
           "files, a file name no plug-in accepts: one line \"brickvis: ...\").\n"
           "Ctrl-C (SIGINT) or SIGTERM stops convert, copy, render, demo and plugins\n"
           "at their next progress line: the files they began are removed, those they\n"
           "were replacing stay as they were, one line \"brickvis: interrupted\" says\n"
           "so, and brickvis ends by the signal.\n";
}

// The message of an exception that says more than the standard ones.
std::string outOfMemoryMessage(const std::bad_alloc& e) {
    const std::string message = e.what();
    const bool plain = message == std::bad_alloc().what() || message == std::bad_array_new_length().what();
    return plain ? "out of memory" : message;
}

// Takes each occurrence of flag out of args; true when there was one.
bool takeFlag(std::vector<std::string>& args, const char* flag) {
    const auto kept = std::remove(args.begin(), args.end(), flag);
    const bool found = kept != args.end();
    args.erase(kept, args.end());
    return found;
}

// A failure ends the command with one line: brickvis's own, unless the
// plug-in that failed has written it.
int runReportingFailures(const Command& command, const std::vector<std::string>& args) {
    try {
        return command.run(args);
    } catch (const PluginFailure&) {
    } catch (const Exception&) {
        // Only the XML reader throws it, after writing its own error line.
    } catch (const std::invalid_argument& e) {
        // A usage error: thrown by the command-line parsers and by the
        // session for a file name no plug-in accepts.
        std::cerr << "brickvis: " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc& e) {
        // OutOfMemory names what did not fit; each plug-in has its own copy of
        // that class, so only the message tells it from a plain bad_alloc.
        std::cerr << "brickvis: " << outOfMemoryMessage(e) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "brickvis: " << e.what() << "\n";
    }
    return 1;
}

// The console is set up before any plug-in writes and taken down, flushed,
// after the last.
int runInConsole(const Command& command, const std::vector<std::string>& args, ConsoleChoice choice) {
    const CommandConsole console(choice);
    return runReportingFailures(command, args);
}

// Runs the command until it ends or a signal stops it. A signal ends the
// program by itself, with one line unless the command had done its work
// (the signal came after its last interruption point); a failure the
// interruption turned into (a plug-in that caught it, the console it left
// bad) is an interruption too.
int runUntilSignal(const Command& command, const std::vector<std::string>& args, ConsoleChoice choice) {
    int status = 1;
    try {
        status = runInConsole(command, args, choice);
    } catch (const Interrupted&) {
    }
    const int signal = markedSignal();
    if (signal == 0) return status;
    if (status != 0) std::cerr << "brickvis: interrupted\n";
    endBySignal(signal);
}

}  // namespace

int main(int argc, char** argv) {
    // Beyond a file size limit (ulimit -f) a write fails instead of killing
    // the process, so that the command reports it and removes what it began.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that closed its end of a pipe (brickvis info X | head -1)
    // ends what is written there, not the work: the write fails, the stream
    // takes no more, and the command finishes with its own exit status.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printOverview(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printOverview(std::cout);
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "brickvis " << BRICKVIS_VERSION << "\n";
        return 0;
    }
    const auto it = std::find_if(commands().begin(), commands().end(),
                                 [&](const Command& c) { return args[0] == c.name; });
    if (it == commands().end()) {
        std::cerr << "brickvis: unknown command '" << args[0] << "': 'brickvis --help' lists the commands\n";
        return 2;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wantsHelp(rest)) {
        std::cout << it->usage << kCommonOptions;
        return 0;
    }
    ConsoleChoice choice;
    choice.verbatim = takeFlag(rest, "--verbatim");
    choice.quiet = takeFlag(rest, "--quiet");
    if (!it->stopsAtSignals) return runInConsole(*it, rest, choice);
    markSignalsFromNowOn();
    const InterruptionPoints interruptions(throwIfSignalMarked);
    return runUntilSignal(*it, rest, choice);
}
