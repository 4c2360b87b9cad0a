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
#include "plugins/PluginFailure.h"
#include "xml/Exception.h"

using namespace brickvis;

namespace {

void printOverview(std::ostream& out) {
    out << "usage: brickvis COMMAND [ARGS]\n\nCommands:\n";
    for (const Command& c : commands()) out << "  " << std::left << std::setw(10) << c.name << c.summary << "\n";
    out << "\nRun 'brickvis COMMAND --help' for the options of a command.\n";
}

// The message of an exception that says more than the standard ones.
std::string outOfMemoryMessage(const std::bad_alloc& e) {
    const std::string message = e.what();
    const bool plain = message == std::bad_alloc().what() || message == std::bad_array_new_length().what();
    return plain ? "out of memory" : message;
}

}  // namespace

int main(int argc, char** argv) {
    // Beyond a file size limit (ulimit -f) a write fails instead of killing
    // the process, so that the command reports it and removes what it began.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printOverview(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printOverview(std::cout);
        return 0;
    }
    const auto it = std::find_if(commands().begin(), commands().end(),
                                 [&](const Command& c) { return args[0] == c.name; });
    if (it == commands().end()) {
        std::cerr << "brickvis: unknown command '" << args[0] << "'\n";
        printOverview(std::cerr);
        return 2;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wantsHelp(rest)) {
        std::cout << it->usage;
        return 0;
    }
    // A failure ends the command with one line: brickvis's own, unless the
    // plug-in that failed has written it.
    try {
        return it->run(rest);
    } catch (const PluginFailure&) {
    } catch (const Exception&) {
        // Only the XML reader throws it, after writing its own error line.
    } catch (const std::invalid_argument& e) {
        // Only the command-line parsers throw this: a usage error.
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
