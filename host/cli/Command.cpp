/*
 * Keeps the list of sub-commands, which registrations fill and commands() hands out sorted by
 * name.
 */
#include "cli/Command.h"

#include <algorithm>

namespace {

std::vector<Command>& registry() {
    // A local static is built on first use, so registrations made during static initialisation
    // find it ready in whatever order they run.
    static std::vector<Command> all;
    return all;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    registry().push_back(command);
    std::sort(registry().begin(), registry().end(),
              [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
}

const std::vector<Command>& commands() { return registry(); }

bool wantsHelp(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--help") != args.end() ||
           std::find(args.begin(), args.end(), "-h") != args.end();
}
