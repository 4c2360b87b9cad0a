/*
 * Loads the plug-in libraries of one folder and prints a description of each to answers(), writing
 * their icons as well when a folder for them is named.
 */
#include <iostream>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "hosting/PluginCatalog.h"
#include "hosting/PluginLibrary.h"

namespace {

const char kUsage[] =
    "usage: brickvis plugins [DIR] [--icons OUT]\n"
    "\n"
    "Loads every plug-in library in DIR (default: the build's plugins folder)\n"
    "and prints the kind, name and description of each. Exits with 1 when DIR\n"
    "cannot be read or holds no plug-in.\n"
    "\n"
    "  --icons OUT   also write each plug-in's icon as OUT/<library>.png\n";

int runPlugins(const std::vector<std::string>& args) {
    std::vector<std::string> folders;
    std::string iconFolder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--icons") {
            iconFolder = optionValue(args, i);
        } else if (args[i].rfind("-", 0) == 0) {
            unknownOption(args[i]);
        } else {
            folders.push_back(args[i]);
        }
    }
    // DIR may be left out, so the next line has to allow for an empty list and falls back on the
    // default folder. iconFolder is likewise still empty when --icons was not given.
    requireFiles("plugins", folders, {"DIR"}, 1);
    describePlugins(loadPluginFolder(folders.empty() ? defaultPluginFolder() : folders[0]), answers(), iconFolder);
    return 0;
}

const CommandRegistration registration({"plugins", "list the plug-ins of a folder and write their icons", kUsage,
                                        runPlugins, true});

}  // namespace
