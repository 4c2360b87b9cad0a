#include <iostream>

#include "cli/Command.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginLibrary.h"

namespace {

const char kUsage[] =
    "usage: brickvis plugins [DIR] [--icons OUT]\n"
    "\n"
    "Loads every plug-in library in DIR (default: the build's plugins folder)\n"
    "and prints the kind, name and description of each.\n"
    "\n"
    "  --icons OUT   also write each plug-in's icon as OUT/<library>.png\n";

int runPlugins(const std::vector<std::string>& args) {
    std::string folder = defaultPluginFolder();
    std::string iconFolder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--icons" && i + 1 < args.size()) {
            iconFolder = args[++i];
        } else if (args[i].rfind("-", 0) == 0) {
            std::cerr << "brickvis plugins: unknown option " << args[i] << "\n" << kUsage;
            return 2;
        } else {
            folder = args[i];
        }
    }
    describePlugins(loadPluginFolder(folder), std::cout, iconFolder);
    return 0;
}

const CommandRegistration registration({"plugins", "list the plug-ins of a folder and write their icons", kUsage,
                                        runPlugins});

}  // namespace
