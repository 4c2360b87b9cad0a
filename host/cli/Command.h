#pragma once

#include <string>
#include <vector>

// A brickvis sub-command. Each command file registers itself with a static
// CommandRegistration; main dispatches on the first argument.
struct Command {
    const char* name;
    const char* summary;  // one line for the command list
    const char* usage;    // the full --help text
    int (*run)(const std::vector<std::string>& args);  // arguments after the command name
    // True for a command that writes files: SIGINT and SIGTERM stop it at
    // its next interruption point (cli/Interrupt.h), its new files removed.
    // Otherwise they end the program at once.
    bool stopsAtSignals;
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

// Registered commands, sorted by name.
const std::vector<Command>& commands();

// True when args hold --help or -h; run functions print usage then and return 0.
bool wantsHelp(const std::vector<std::string>& args);
