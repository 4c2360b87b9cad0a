/*
 * Runs the host side of the plug-ins: one Environment is filled with a volume pair and a camera,
 * each plug-in gets a reference to it, and results travel between plug-ins through that shared
 * state. The constructor prepares the Environment first, creates the instances next and sizes them
 * last. File names pick an importer or exporter, while drags go to one of two trackballs found by
 * name. Failures surface as std::runtime_error, raised when no plug-in fits or when its progress
 * stays below 1.
 */
#include "HostSession.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr float kFieldOfView = 35.0f;
// At this distance half the picture's height spans 3.2 * tan(17.5 degrees), about 1.01 units,
// around the origin.
constexpr float kEyeDistance = 3.2f;

}  // namespace

// The four lists grow together, so one index finds a volume and its placement matrix.
void addVolumePair(Environment& environment) {
    environment.dataVolumes.emplace_back();
    environment.dataVolumeMatrices.emplace_back();
    environment.selectionVolumes.emplace_back();
    environment.selectionVolumeMatrices.emplace_back();
}

// Column-major, for an eye looking down -z. The division by 360 turns the full angle into half of
// it in radians: 35 degrees gives f = 1 / tan(17.5 degrees), about 3.17. With planes 0.5 and 10, a
// point at z = -0.5 gets clip z -0.5 and w 0.5, so the near plane lands on depth -1.
Matrix perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
    const double f = 1.0 / std::tan(fovYDegrees * M_PI / 360.0);
    Matrix p;
    p[0] = float(f / aspect);
    p[5] = float(f);
    p[10] = float((zFar + zNear) / double(zNear - zFar));
    // Puts -z into w, which makes the later division by w shrink distant things; p[15] must be 0
    // so that w is nothing but that distance.
    p[11] = -1.0f;
    p[14] = float(2.0 * zFar * zNear / double(zNear - zFar));
    p[15] = 0.0f;
    return p;
}

// The axis must have length 1, as it is not normalised here. Turning by 90 degrees about z gives
// r[1] = 1 and r[4] = -1, so x goes to y: counter-clockwise, seen from the axis's tip.
Matrix rotation(const Vector& axis, float degrees) {
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    Matrix r;
    r[0] = float(t * x * x + c);
    r[1] = float(t * x * y + s * z);
    r[2] = float(t * x * z - s * y);
    r[4] = float(t * x * y - s * z);
    r[5] = float(t * y * y + c);
    r[6] = float(t * y * z + s * x);
    r[8] = float(t * x * z + s * y);
    r[9] = float(t * y * z - s * x);
    r[10] = float(t * z * z + c);
    return r;
}

HostSession::HostSession(const std::string& pluginFolder) : libraries_(loadPluginFolder(pluginFolder)) {
    environment_.views.insert(this);
    addVolumePair(environment_);
    for (const auto& library : libraries_) {
        const std::string kind = library->type();
        if (kind == "Importer") importers_.push_back(library->create<Importer>(environment_));
        if (kind == "Exporter") exporters_.push_back(library->create<Exporter>(environment_));
        if (kind == "Renderer") renderers_.push_back(library->create<Renderer>(environment_));
    }
    dataTrackball_ = createInteractor("InteractorDataTrackball");
    selectionTrackball_ = createInteractor("InteractorSelectionTrackball");
    // Comes last so that the size reaches every instance just created.
    resize(width_, height_);
}

// Instances go before the libraries that hold their code.
HostSession::~HostSession() {
    dataTrackball_.reset();
    selectionTrackball_.reset();
    renderers_.clear();
    exporters_.clear();
    importers_.clear();
}

std::unique_ptr<Interactor> HostSession::createInteractor(const char* name) {
    for (const auto& library : libraries_)
        if (library->type() == "Interactor" && library->name() == name)
            return library->create<Interactor>(environment_);
    // A missing trackball is no error yet: trackball() throws when one is asked for, so importing
    // and exporting work without it.
    return nullptr;
}

bool HostSession::takeRedraw() {
    const bool pending = redrawPending_;
    redrawPending_ = false;
    return pending;
}

Importer* HostSession::importerFor(const std::string& file) {
    // The first match in library order wins; the pointer is borrowed from importers_.
    for (const auto& importer : importers_)
        if (importer->CanImport(file)) return importer.get();
    return nullptr;
}

Exporter* HostSession::exporterFor(const std::string& file) {
    for (const auto& exporter : exporters_)
        if (exporter->CanExport(file)) return exporter.get();
    return nullptr;
}

void HostSession::importVolume(const std::string& brickFile) {
    Importer* importer = importerFor(brickFile);
    if (!importer) throw std::runtime_error("no importer reads " + brickFile);
    importer->Import(brickFile);
    if (importer->GetProgress() < 1.0f) throw std::runtime_error("importing " + brickFile + " failed");
}

// A header without a "size" (or with a 0 in it) imports as a volume without
// voxels; there is nothing to draw then and no volume matrix to draw it with.
void HostSession::importVolumeToDraw(const std::string& brickFile) {
    // The import has already replaced the current volume when the size check below throws.
    importVolume(brickFile);
    const DataVolume& volume = environment_.currentDataVolume();
    if (volume.width() == 0 || volume.height() == 0 || volume.depth() == 0)
        throw std::runtime_error("cannot draw " + brickFile + ": its volume is " + std::to_string(volume.width()) +
                                 " x " + std::to_string(volume.height()) + " x " + std::to_string(volume.depth()) +
                                 " voxels, none along some axis");
}

void HostSession::exportVolume(const std::string& brickFile) {
    Exporter* exporter = exporterFor(brickFile);
    if (!exporter) throw std::runtime_error("no exporter writes " + brickFile);
    exporter->Export(brickFile);
    if (exporter->GetProgress() < 1.0f) throw std::runtime_error("exporting " + brickFile + " failed");
}

Interactor& HostSession::trackball(Trackball which) {
    Interactor* interactor = which == Trackball::Data ? dataTrackball_.get() : selectionTrackball_.get();
    if (!interactor)
        throw std::runtime_error(std::string("no ") + (which == Trackball::Data ? "data" : "selection") +
                                 " trackball plug-in in the plug-in folder");
    return *interactor;
}

Renderer& HostSession::renderer() {
    if (renderers_.empty()) throw std::runtime_error("no renderer plug-in in the plug-in folder");
    return *renderers_.front();
}

void HostSession::resize(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
    // The camera is set before the plug-ins hear of the size, so they find the matching projection
    // in the Environment during Resize.
    setCamera();
    for (Interactor* interactor : {dataTrackball_.get(), selectionTrackball_.get()})
        if (interactor) interactor->Resize(width, height);
    for (const auto& renderer : renderers_) renderer->Resize(width, height);
    update();
}

// The volume is seen from a little above and to the right, far enough away
// that the ring around its bounding sphere stays inside the picture.
void HostSession::setCamera() {
    environment_.projectionFactors[0] = perspective(kFieldOfView, float(width_) / float(height_), 0.5f, 10.0f);
    environment_.modelviewFactors[0] = Matrix::translation(Vector(0, 0, -kEyeDistance));
    environment_.modelviewFactors[1] = rotation(Vector(1, 0, 0), 20.0f) * rotation(Vector(0, 1, 0), -30.0f);
}

void HostSession::drag(Trackball which, int button, const Vector& from, const Vector& to, int steps) {
    Interactor& interactor = trackball(which);
    PointerEvent event;
    event.x = from.x;
    event.y = from.y;
    event.z = from.z;
    event.button = button;
    interactor.MousePress(&event);
    // Starts at 1 because the press already happened at from. With 8 steps t runs 0.125, 0.25 and
    // so on to exactly 1, and the release reuses the last move's position. With 0 steps the button
    // goes down and up at from.
    for (int i = 1; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const Vector at = from + (to - from) * t;
        event.x = at.x;
        event.y = at.y;
        event.z = at.z;
        interactor.MouseMove(&event);
        interactor.Update();
    }
    interactor.MouseRelease(&event);
}

Vector HostSession::selectionCenterOnScreen() {
    const Matrix clip = environment_.projection() * (environment_.modelview() * environment_.selectionVolumeMatrix());
    return clip.transformPoint(environment_.currentSelectionVolume().occupiedBox().center());
}

void HostSession::setSelectionAttached(bool attached) {
    Environment& env = environment_;
    // Attaching twice must not recompute the attach point.
    if (attached == env.selectionAttached) return;
    if (attached) {
        // Taken before the flag is set, because the selection's matrix depends on the flag and the
        // centre is wanted as shown while detached.
        env.attachPoint = selectionCenterOnScreen();
        env.selectionAttached = true;
        return;
    }
    // Fold the attach shift into the placement: Pre * S' * Post * N equals
    // the attached matrix Pre * S * Post * N * T(shift).
    const Matrix shown = env.selectionVolumeMatrix();
    // Cleared only after the matrix on show was read, since that matrix still has to include the
    // shift.
    env.selectionAttached = false;
    const Matrix n = Environment::normalisation(env.currentSelectionVolume());
    Matrix& placement = env.selectionVolumeMatrices[env.currentSelectionVolumeIndex];
    // Solves Pre * placement * Post * N = shown for the placement: Pre is cancelled from the left,
    // then N and Post from the right, in that order because N stands outermost.
    placement = env.volumeMatrixPre.inverse() * shown * n.inverse() * env.volumeMatrixPost.inverse();
}
