#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "environment/Environment.h"
#include "hosting/PluginFailure.h"
#include "hosting/PluginLibrary.h"

// Which trackball a drag goes to.
enum class Trackball { Data, Selection };

// brickvis's host state: the one Environment (one data and one selection
// volume with their placement matrices) and the plug-ins of a folder, driven
// through their base classes only. Each kind's instances (all importers, all
// exporters, ...) are created the first time that kind is asked for, so a
// command creates only the plug-ins it drives. The session is its own View:
// plug-ins asking for an update mark the picture for redrawing. The
// Environment must not move while instances exist, so a session is neither
// copied nor moved.
class HostSession : public View {
public:
    explicit HostSession(const std::string& pluginFolder = defaultPluginFolder());
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    Environment& environment() { return environment_; }
    const std::vector<std::unique_ptr<PluginLibrary>>& libraries() const { return libraries_; }

    // View: a plug-in changed the Environment.
    void update() override { redrawPending_ = true; }
    // True once after each update since the last call.
    bool takeRedraw();

    // The first importer or exporter whose CanImport or CanExport accepts
    // the file name; nullptr when none does.
    Importer* importerFor(const std::string& brickFile);
    Exporter* exporterFor(const std::string& brickFile);
    // The same, for a file a command was given: throw std::invalid_argument
    // (a usage error) "no importer accepts FILE" or "no exporter accepts
    // FILE" when none does.
    Importer& importerAccepting(const std::string& brickFile);
    Exporter& exporterAccepting(const std::string& brickFile);

    // Runs the importer on the file; throws std::runtime_error when the
    // brick file cannot be opened (openInputFile, plugins/InputFile.h), and
    // PluginFailure when the import does not complete (the importer has
    // then written its own error line). What leaves the importer (the XML
    // reader's Exception, out of memory) passes through.
    void importVolume(Importer& importer, const std::string& brickFile);
    // The same through importerAccepting.
    void importVolume(const std::string& brickFile);
    // importVolume for the commands that draw the volume: also refuses a
    // volume with no voxels along some axis, which has no volume matrix.
    void importVolumeToDraw(const std::string& brickFile);

    // Runs the exporter on the file; throws PluginFailure when the export
    // does not complete (the exporter has then written its own error line
    // and kept the old pair).
    void exportVolume(Exporter& exporter, const std::string& brickFile);
    // The same through exporterAccepting.
    void exportVolume(const std::string& brickFile);

    // The data or selection trackball interactor and the first renderer;
    // throw std::runtime_error when the folder has none.
    Interactor& trackball(Trackball which);
    Renderer& renderer();

    // The drawing area: interactors and renderers are told its size, now and
    // when they are created. The camera is not the session's: a host aims it
    // for the new aspect as well (resizeView, drawing/SessionDrawing.h).
    void resize(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    // One instance and the library that made it.
    template <typename Kind>
    struct Instance {
        const PluginLibrary* library;
        std::unique_ptr<Kind> plugin;
    };
    template <typename Kind>
    using Instances = std::vector<Instance<Kind>>;

    // The instances of one kind, created on the first call.
    template <typename Kind>
    Instances<Kind>& instancesOf(std::optional<Instances<Kind>>& created);
    Interactor* interactorNamed(const char* name);

    // Declared first, destroyed last: the libraries hold the code of every
    // instance, and the Environment outlives the instances bound to it.
    std::vector<std::unique_ptr<PluginLibrary>> libraries_;
    Environment environment_;
    std::optional<Instances<Importer>> importers_;
    std::optional<Instances<Exporter>> exporters_;
    std::optional<Instances<Interactor>> interactors_;
    std::optional<Instances<Renderer>> renderers_;
    bool redrawPending_ = true;
    std::uint32_t width_ = 800;
    std::uint32_t height_ = 600;
};

// Gives the Environment one more data and one more selection volume, each
// with an identity placement, as a host does before it creates plug-ins.
void addVolumePair(Environment& environment);
