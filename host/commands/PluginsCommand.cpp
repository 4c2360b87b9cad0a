#include <filesystem>
#include <iostream>

#include "Command.h"
#include "PluginLibrary.h"
#include "Png.h"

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
    if (!iconFolder.empty()) std::filesystem::create_directories(iconFolder);
    for (const auto& library : loadPluginFolder(folder)) {
        std::cout << library->type() << "\t" << library->name() << "\t" << library->description() << "\n";
        if (iconFolder.empty()) continue;
        const unsigned char* icon = library->icon();
        const std::string png =
            (std::filesystem::path(iconFolder) / std::filesystem::path(library->path()).stem()).string() + ".png";
        writePng(png, icon[0], icon[1], icon + 2);
        std::cout << "\twrote " << png << "\n";
    }
    return 0;
}

const CommandRegistration registration({"plugins", "list the plug-ins of a folder and write their icons", kUsage,
                                        runPlugins});

}  // namespace
