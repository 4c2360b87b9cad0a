/*
 * Finds plug-in folders from the running program's own location, loads shared libraries with
 * dlopen and resolves their five entry points. A folder load goes through loadPluginFolder, which
 * sorts the paths and builds one PluginLibrary for each. Single plug-ins come through loadPlugin,
 * which sharedPlugin calls on first use to fill a cache that lasts as long as the process.
 */
#include "hosting/PluginLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

std::string loaderError() {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* message = dlerror();
    return message ? message : "unknown error";
}

std::filesystem::path runningProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

std::string enclosingBuildFolder() {
    std::error_code unreadable;
    for (std::filesystem::path at = runningProgramFolder();; at = at.parent_path()) {
        if (std::filesystem::exists(at / "CMakeCache.txt", unreadable)) return at.string();
        // The root is its own parent, which ends the climb: from /b/tests/unit the loop tries that
        // folder, /b/tests, /b and then /.
        if (at == at.parent_path()) return {};
    }
}

// RTLD_NODELETE: a plug-in keeps its persistent empty bricks and record
// buffer for the life of its library; keeping the code mapped after dlclose
// keeps them reachable until the process ends instead of stranding them.
PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + loaderError());
    // A constructor that throws never gets its destructor run, so the handle has to be closed here
    // when a symbol is missing.
    try {
        getType_ = reinterpret_cast<brickvis::GetTypeFunction>(symbol("GetType"));
        getName_ = reinterpret_cast<brickvis::GetNameFunction>(symbol("GetName"));
        getDescription_ = reinterpret_cast<brickvis::GetDescriptionFunction>(symbol("GetDescription"));
        getIcon_ = reinterpret_cast<brickvis::GetIconFunction>(symbol("GetIcon"));
        createInstance_ = reinterpret_cast<brickvis::CreateInstanceFunction>(symbol("CreateInstance"));
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

void* PluginLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) throw std::runtime_error(path_ + " is not a plug-in: it lacks " + name);
    return address;
}

void PluginLibrary::requireType(const char* kind) const {
    // create calls this before it casts the factory's untyped pointer, since a cast to the wrong
    // base class would be undefined behaviour.
    if (type() != kind) throw std::logic_error(path_ + " is of kind " + type() + ", not " + kind);
}

std::vector<std::unique_ptr<PluginLibrary>> loadPluginFolder(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code unreadable, unknownKind;
    // A failed open or increment ends the loop and is reported below, while an entry whose kind
    // cannot be read is only skipped.
    for (std::filesystem::directory_iterator entry(folder, unreadable), end; !unreadable && entry != end;
         entry.increment(unreadable))
        if (entry->is_regular_file(unknownKind) && entry->path().extension() == ".so")
            paths.push_back(entry->path().string());
    if (unreadable) throw std::runtime_error("cannot read " + folder + ": " + unreadable.message());
    if (paths.empty()) throw std::runtime_error("no plug-ins in " + folder);
    // Directory order is unspecified; sorting fixes which plug-in comes first, and HostSession
    // takes the first that accepts a file.
    std::sort(paths.begin(), paths.end());
    std::vector<std::unique_ptr<PluginLibrary>> libraries;
    for (const std::string& path : paths) libraries.push_back(std::make_unique<PluginLibrary>(path));
    return libraries;
}

// Without any of these folders, the first one is named in the error that follows.
std::string defaultPluginFolder() {
    const std::filesystem::path self = runningProgramFolder();
    std::vector<std::filesystem::path> candidates = {
        self / "plugins", (self / BRICKVIS_INSTALLED_PLUGINS_FROM_PROGRAM).lexically_normal()};
    const std::filesystem::path build = enclosingBuildFolder();
    if (!build.empty()) candidates.push_back(build / "plugins");
    std::error_code unreadable;
    // The order of the candidates decides: a plugins folder beside the program wins over the
    // installed one, and that over the build's.
    for (const std::filesystem::path& candidate : candidates)
        if (std::filesystem::is_directory(candidate, unreadable)) return candidate.string();
    return candidates.front().string();
}

std::unique_ptr<PluginLibrary> loadPlugin(const std::string& deliverable) {
    return std::make_unique<PluginLibrary>(defaultPluginFolder() + "/" + deliverable + ".so");
}

const PluginLibrary& sharedPlugin(const std::string& deliverable) {
    // The map is never deleted, so exit closes no library that another static object's instance
    // may still need.
    static auto* const loaded = new std::map<std::string, std::unique_ptr<PluginLibrary>>();
    std::unique_ptr<PluginLibrary>& library = (*loaded)[deliverable];
    // If loading throws, the empty entry stays and the next call tries again.
    if (!library) library = loadPlugin(deliverable);
    return *library;
}
