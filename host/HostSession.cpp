#include "HostSession.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr float kFieldOfView = 35.0f;
constexpr float kEyeDistance = 3.2f;

bool readable(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file.good() && !std::filesystem::is_directory(path);
}

// Opens for appending, so that an existing file is not cut before the
// exporter replaces it; creates the file when it is missing.
bool writable(const std::string& path) {
    if (std::filesystem::is_directory(path)) return false;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    return file.good();
}

}  // namespace

std::string headerFileFor(const std::string& brickFile) {
    const std::size_t dot = brickFile.rfind('.');
    return (dot == std::string::npos ? brickFile : brickFile.substr(0, dot)) + ".xml";
}

Matrix perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
    const double f = 1.0 / std::tan(fovYDegrees * M_PI / 360.0);
    Matrix p;
    p[0] = float(f / aspect);
    p[5] = float(f);
    p[10] = float((zFar + zNear) / double(zNear - zFar));
    p[11] = -1.0f;
    p[14] = float(2.0 * zFar * zNear / double(zNear - zFar));
    p[15] = 0.0f;
    return p;
}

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
    addDataVolume();
    addSelectionVolume();
    for (const auto& library : libraries_) {
        const std::string kind = library->type();
        if (kind == "Importer") importers_.push_back(library->create<Importer>(environment_));
        if (kind == "Exporter") exporters_.push_back(library->create<Exporter>(environment_));
        if (kind == "Renderer") renderers_.push_back(library->create<Renderer>(environment_));
    }
    dataTrackball_ = createInteractor("InteractorDataTrackball");
    selectionTrackball_ = createInteractor("InteractorSelectionTrackball");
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
    return nullptr;
}

bool HostSession::takeRedraw() {
    const bool pending = redrawPending_;
    redrawPending_ = false;
    return pending;
}

int HostSession::addDataVolume() {
    environment_.dataVolumes.emplace_back();
    environment_.dataVolumeMatrices.emplace_back();
    return int(environment_.dataVolumes.size()) - 1;
}

int HostSession::addSelectionVolume() {
    environment_.selectionVolumes.emplace_back();
    environment_.selectionVolumeMatrices.emplace_back();
    return int(environment_.selectionVolumes.size()) - 1;
}

Importer& HostSession::importerFor(const std::string& file) {
    for (const auto& importer : importers_)
        if (importer->CanImport(file)) return *importer;
    throw std::runtime_error("no importer reads " + file);
}

Exporter& HostSession::exporterFor(const std::string& file) {
    for (const auto& exporter : exporters_)
        if (exporter->CanExport(file)) return *exporter;
    throw std::runtime_error("no exporter writes " + file);
}

// The importer takes a missing header for an empty 0 x 0 x 0 volume and a
// missing brick file for a volume without bricks, and reports success in
// both cases; the host refuses both before it starts.
void HostSession::importVolume(const std::string& brickFile) {
    Importer& importer = importerFor(brickFile);
    const std::string header = headerFileFor(brickFile);
    if (!readable(header)) throw std::runtime_error("cannot read the header " + header + " of " + brickFile);
    if (!readable(brickFile)) throw std::runtime_error("cannot read " + brickFile);
    importer.Import(brickFile);
    if (importer.GetProgress() != 1.0f) throw std::runtime_error("the import of " + brickFile + " did not finish");
    const DataVolume& volume = environment_.currentDataVolume();
    if (volume.width() == 0 || volume.height() == 0 || volume.depth() == 0)
        throw std::runtime_error(header + " gives no volume size");
}

// The exporter skips files it cannot open and still reports success; the
// host makes sure both files of the pair can be written first and exist after.
void HostSession::exportVolume(const std::string& brickFile) {
    Exporter& exporter = exporterFor(brickFile);
    const std::string header = headerFileFor(brickFile);
    for (const std::string& file : {brickFile, header})
        if (!writable(file)) throw std::runtime_error("cannot write " + file);
    exporter.Export(brickFile);
    if (exporter.GetProgress() != 1.0f) throw std::runtime_error("the export of " + brickFile + " did not finish");
    for (const std::string& file : {brickFile, header})
        if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("the export did not write " + file);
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
    if (attached == env.selectionAttached) return;
    if (attached) {
        env.attachPoint = selectionCenterOnScreen();
        env.selectionAttached = true;
        return;
    }
    // Fold the attach shift into the placement: Pre * S' * Post * N equals
    // the attached matrix Pre * S * Post * N * T(shift).
    const Matrix shown = env.selectionVolumeMatrix();
    env.selectionAttached = false;
    const Matrix n = Environment::normalisation(env.currentSelectionVolume());
    Matrix& placement = env.selectionVolumeMatrices[env.currentSelectionVolumeIndex];
    placement = env.volumeMatrixPre.inverse() * shown * n.inverse() * env.volumeMatrixPost.inverse();
}
