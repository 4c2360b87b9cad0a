#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/Plugin.h"

// One loaded plug-in library: its four descriptors and its factory. The
// library stays loaded for the life of the object; instances must be
// destroyed before it.
class PluginLibrary {
public:
    // Loads the library; throws std::runtime_error naming the file and the
    // loader's message when it is not a plug-in.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return path_; }
    std::string type() const { return getType_(); }
    std::string name() const { return getName_(); }
    std::string description() const { return getDescription_(); }
    const unsigned char* icon() const { return getIcon_(); }

    // Creates an instance bound to the environment, as a pointer to the base
    // class T of the plug-in's kind; throws std::logic_error when the kind differs.
    template <typename T>
    std::unique_ptr<T> create(Environment& environment) const {
        requireType(kindOf<T>());
        return std::unique_ptr<T>(static_cast<T*>(createInstance_(&environment)));
    }

    template <typename T>
    static const char* kindOf();

private:
    void requireType(const char* kind) const;
    void* symbol(const char* name) const;

    std::string path_;
    void* handle_ = nullptr;
    brickvis::GetTypeFunction getType_ = nullptr;
    brickvis::GetNameFunction getName_ = nullptr;
    brickvis::GetDescriptionFunction getDescription_ = nullptr;
    brickvis::GetIconFunction getIcon_ = nullptr;
    brickvis::CreateInstanceFunction createInstance_ = nullptr;
};

template <>
inline const char* PluginLibrary::kindOf<Importer>() { return "Importer"; }
template <>
inline const char* PluginLibrary::kindOf<Exporter>() { return "Exporter"; }
template <>
inline const char* PluginLibrary::kindOf<Interactor>() { return "Interactor"; }
template <>
inline const char* PluginLibrary::kindOf<Renderer>() { return "Renderer"; }

// Every plug-in library (*.so) of a folder, in file-name order; throws
// std::runtime_error "cannot read FOLDER: <reason>" or "no plug-ins in FOLDER".
std::vector<std::unique_ptr<PluginLibrary>> loadPluginFolder(const std::string& folder);

// The plug-in folder of the running program, found from where its executable
// lies: <dir>/plugins beside a built brickvis, the installed plug-in folder
// beside an installed one (<prefix>/lib/brickvis/plugins from <prefix>/bin),
// or <build>/plugins for the benchmarks, fuzz targets and tests the build puts
// in folders below itself (<build> being the nearest folder above them with a
// CMakeCache.txt). No build path is compiled in, so a build or an
// installation may be moved as a whole.
std::string defaultPluginFolder();

// The build the running program belongs to: the nearest folder above its
// executable that holds CMake's cache; empty outside a build. The build puts
// the plug-ins in <build>/plugins and the brickvis program in <build>/brickvis.
std::string enclosingBuildFolder();

// Loads <deliverable>.so from the default plug-in folder, for the tests,
// benchmarks and fuzz targets that drive one plug-in on its own.
std::unique_ptr<PluginLibrary> loadPlugin(const std::string& deliverable);

// The same library loaded once and kept for the life of the process, for
// code that creates many instances (a fuzz target, a table of tests).
const PluginLibrary& sharedPlugin(const std::string& deliverable);
