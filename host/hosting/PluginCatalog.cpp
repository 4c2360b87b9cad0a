/*
 * Lists loaded plug-in libraries as tab-separated text and can save their icons as PNG files.
 */
#include "hosting/PluginCatalog.h"

#include <filesystem>

#include "image/Png.h"

void describePlugins(const std::vector<std::unique_ptr<PluginLibrary>>& libraries, std::ostream& out,
                     const std::string& iconFolder) {
    if (!iconFolder.empty()) std::filesystem::create_directories(iconFolder);
    for (const auto& library : libraries) {
        out << library->type() << "\t" << library->name() << "\t" << library->description() << "\n";
        if (iconFolder.empty()) continue;
        const unsigned char* icon = library->icon();
        const std::string png =
            (std::filesystem::path(iconFolder) / std::filesystem::path(library->path()).stem()).string() + ".png";
        // The icon's first two bytes are its width and height, so neither exceeds 255; the pixels
        // start at the third byte.
        writePng(png, icon[0], icon[1], icon + 2);
        out << "\twrote " << png << "\n";
    }
}
