#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "environment/Environment.h"

// Which trackball a drag goes to.
enum class Trackball { Data, Selection };

// brickvis's host state: the one Environment (one data and one selection
// volume with their placement matrices, a perspective camera), the plug-ins
// of a folder and one instance of each, driven through their base classes
// only. The session is its own View: plug-ins asking for an update mark the
// picture for redrawing. The Environment must not move while instances
// exist, so a session is neither copied nor moved.
class HostSession : public View {
public:
    explicit HostSession(const std::string& pluginFolder = defaultPluginFolder());
    ~HostSession() override;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    Environment& environment() { return environment_; }
    const std::vector<std::unique_ptr<PluginLibrary>>& libraries() const { return libraries_; }

    // View: a plug-in changed the Environment.
    void update() override { redrawPending_ = true; }
    // True once after each update since the last call.
    bool takeRedraw();

    // Whether an importer or exporter accepts the file name.
    bool canImport(const std::string& brickFile) { return importerFor(brickFile) != nullptr; }
    bool canExport(const std::string& brickFile) { return exporterFor(brickFile) != nullptr; }

    // Runs the importer whose CanImport accepts the file; throws
    // std::runtime_error when none does or when the import does not complete
    // (the importer has then written its own error line). What leaves the
    // importer (the XML reader's Exception, out of memory) passes through.
    void importVolume(const std::string& brickFile);
    // importVolume for the commands that draw the volume: also refuses a
    // volume with no voxels along some axis, which has no volume matrix.
    void importVolumeToDraw(const std::string& brickFile);
    // Runs the exporter whose CanExport accepts the file; throws
    // std::runtime_error when none does or when the export does not complete
    // (the exporter has then written its own error line and kept the old pair).
    void exportVolume(const std::string& brickFile);

    Interactor& trackball(Trackball which);
    Renderer& renderer();

    // The camera's aspect follows the drawing area; interactors and the
    // renderer are told its size.
    void resize(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // One mouse drag as a window would send it: press at from, steps moves
    // towards to, release; the trackball's Update runs after every move, as
    // a host redraws between events. Positions in normalised device
    // coordinates, button 0 (rotate), 1 (translate or shift point), 2 (scale).
    void drag(Trackball which, int button, const Vector& from, const Vector& to, int steps = 8);

    // Attaches the selection at the screen point where its occupied box's
    // centre is shown now, or detaches it keeping it where it is shown, so
    // that the picture does not jump.
    void setSelectionAttached(bool attached);

    // Where the centre of the selection's occupied box is shown, in
    // normalised device coordinates (with its own placement).
    Vector selectionCenterOnScreen();

private:
    template <typename Kind>
    Kind& firstOfKind(std::vector<std::unique_ptr<Kind>>& instances, const char* what);
    Importer* importerFor(const std::string& file);
    Exporter* exporterFor(const std::string& file);
    std::unique_ptr<Interactor> createInteractor(const char* name);
    void setCamera();

    // Libraries first: they are unloaded after every instance is gone.
    std::vector<std::unique_ptr<PluginLibrary>> libraries_;
    Environment environment_;
    std::vector<std::unique_ptr<Importer>> importers_;
    std::vector<std::unique_ptr<Exporter>> exporters_;
    std::vector<std::unique_ptr<Renderer>> renderers_;
    std::unique_ptr<Interactor> dataTrackball_;
    std::unique_ptr<Interactor> selectionTrackball_;
    bool redrawPending_ = true;
    std::uint32_t width_ = 800;
    std::uint32_t height_ = 600;
};

// Gives the Environment one more data and one more selection volume, each
// with an identity placement, as a host does before it creates plug-ins.
void addVolumePair(Environment& environment);

// A perspective projection (vertical field of view in degrees) and a
// rotation about a unit axis, for the host's camera.
Matrix perspective(float fovYDegrees, float aspect, float zNear, float zFar);
Matrix rotation(const Vector& axis, float degrees);
