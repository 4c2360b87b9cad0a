#include "hosting/HostSession.h"

#include <stdexcept>
#include <type_traits>

#include "hosting/InputFile.h"

void addVolumePair(Environment& environment) {
    environment.dataVolumes.emplace_back();
    environment.dataVolumeMatrices.emplace_back();
    environment.selectionVolumes.emplace_back();
    environment.selectionVolumeMatrices.emplace_back();
}

HostSession::HostSession(const std::string& pluginFolder) : libraries_(loadPluginFolder(pluginFolder)) {
    environment_.views.insert(this);
    addVolumePair(environment_);
}

bool HostSession::takeRedraw() {
    const bool pending = redrawPending_;
    redrawPending_ = false;
    return pending;
}

// Interactors and renderers draw, so they learn the size of the drawing area
// as soon as they exist. A kind counts as created once all its instances are.
template <typename Kind>
HostSession::Instances<Kind>& HostSession::instancesOf(std::optional<Instances<Kind>>& created) {
    if (created) return *created;
    Instances<Kind> instances;
    for (const auto& library : libraries_) {
        if (library->type() != PluginLibrary::kindOf<Kind>()) continue;
        instances.push_back({library.get(), library->create<Kind>(environment_)});
        if constexpr (std::is_same_v<Kind, Interactor> || std::is_same_v<Kind, Renderer>)
            instances.back().plugin->Resize(width_, height_);
    }
    return created.emplace(std::move(instances));
}

Importer* HostSession::importerFor(const std::string& brickFile) {
    for (const auto& importer : instancesOf(importers_))
        if (importer.plugin->CanImport(brickFile)) return importer.plugin.get();
    return nullptr;
}

Exporter* HostSession::exporterFor(const std::string& brickFile) {
    for (const auto& exporter : instancesOf(exporters_))
        if (exporter.plugin->CanExport(brickFile)) return exporter.plugin.get();
    return nullptr;
}

Importer& HostSession::importerAccepting(const std::string& brickFile) {
    Importer* importer = importerFor(brickFile);
    if (!importer) throw std::invalid_argument("no importer accepts " + brickFile);
    return *importer;
}

Exporter& HostSession::exporterAccepting(const std::string& brickFile) {
    Exporter* exporter = exporterFor(brickFile);
    if (!exporter) throw std::invalid_argument("no exporter accepts " + brickFile);
    return *exporter;
}

// A brick file that is not there is named in the words every command uses
// for a missing input, before the importer looks for its header.
void HostSession::importVolume(Importer& importer, const std::string& brickFile) {
    openInputFile(brickFile, "brick file");
    importer.Import(brickFile);
    if (importer.GetProgress() < 1.0f) throw PluginFailure("importing " + brickFile + " failed");
}

void HostSession::importVolume(const std::string& brickFile) { importVolume(importerAccepting(brickFile), brickFile); }

// A header without a "size" (or with a 0 in it) imports as a volume without
// voxels; there is nothing to draw then and no volume matrix to draw it with.
void HostSession::importVolumeToDraw(const std::string& brickFile) {
    importVolume(brickFile);
    const DataVolume& volume = environment_.currentDataVolume();
    if (volume.width() == 0 || volume.height() == 0 || volume.depth() == 0)
        throw std::runtime_error("cannot draw " + brickFile + ": its volume is " +
                                 brickvis::describeVoxels(volume.width(), volume.height(), volume.depth()) +
                                 ", none along some axis");
}

void HostSession::exportVolume(Exporter& exporter, const std::string& brickFile) {
    exporter.Export(brickFile);
    if (exporter.GetProgress() < 1.0f) throw PluginFailure("exporting " + brickFile + " failed");
}

void HostSession::exportVolume(const std::string& brickFile) { exportVolume(exporterAccepting(brickFile), brickFile); }

Interactor* HostSession::interactorNamed(const char* name) {
    for (const auto& interactor : instancesOf(interactors_))
        if (interactor.library->name() == name) return interactor.plugin.get();
    return nullptr;
}

Interactor& HostSession::trackball(Trackball which) {
    const bool data = which == Trackball::Data;
    Interactor* interactor = interactorNamed(data ? "InteractorDataTrackball" : "InteractorSelectionTrackball");
    if (!interactor)
        throw std::runtime_error(std::string("no ") + (data ? "data" : "selection") +
                                 " trackball plug-in in the plug-in folder");
    return *interactor;
}

Renderer& HostSession::renderer() {
    const Instances<Renderer>& renderers = instancesOf(renderers_);
    if (renderers.empty()) throw std::runtime_error("no renderer plug-in in the plug-in folder");
    return *renderers.front().plugin;
}

// Only instances that exist are told; the others learn the size when created.
void HostSession::resize(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
    if (interactors_)
        for (const auto& interactor : *interactors_) interactor.plugin->Resize(width, height);
    if (renderers_)
        for (const auto& renderer : *renderers_) renderer.plugin->Resize(width, height);
    update();
}
