/*
 * Asks the dynamic linker which library contains this code and tries two folders relative to it,
 * in a fixed order, stopping at the first that is a directory.
 */
#include "python/ModulePlugins.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace {

// The folder of the shared library that holds this function.
std::filesystem::path moduleFolder() {
    Dl_info info{};
    // With an empty path, the first candidate becomes ../plugins, relative to the working
    // directory.
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code unresolvable;
    // Symbolic links are resolved, so a linked module is located by its real file.
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, unresolvable);
    return unresolvable ? std::filesystem::path(info.dli_fname).parent_path() : library.parent_path();
}

}  // namespace

std::string modulePluginFolder() {
    const std::filesystem::path self = moduleFolder();
    const std::vector<std::filesystem::path> candidates = {
        (self / ".." / "plugins").lexically_normal(),
        (self / BRICKVIS_INSTALLED_PLUGINS_FROM_MODULE).lexically_normal()};
    std::error_code unreadable;
    for (const std::filesystem::path& candidate : candidates)
        if (std::filesystem::is_directory(candidate, unreadable)) return candidate.string();
    return candidates.front().string();
}
