/*
 * Turns a drawing request into a picture of the session's volumes. The route is one way: a paged
 * source, or none, is settled first, prepareDrawing then fills the session's Environment and poses
 * its volumes, transferToDraw settles the colours, and drawSession draws frames that drawPicture
 * repeats while bricks load. The Environment is the state these steps share, so their order
 * matters: volumes before the camera, the camera before drags and turn. The pointer to the paged
 * source decides at each step whether level-0 voxels of the source or those of the session's own
 * volume count.
 */
#include "drawing/SessionDrawing.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cli/SelectionOption.h"
#include "drawing/PagedStandIn.h"
#include "gl/ContextLimits.h"
#include "image/Png.h"
#include "scene/Attachment.h"
#include "scene/Camera.h"
#include "math/Quaternion.h"
#include "scene/DefaultRanges.h"

namespace {

// Tests the box of the trackball's volume; whatever is not Data counts as the selection.
// drawSession asks before it hands a ring or arrow to the scene.
bool occupiesNothing(Environment& environment, Trackball trackball) {
    return trackball == Trackball::Data ? environment.currentDataVolume().occupiedBox().isEmpty()
                                        : environment.currentSelectionVolume().occupiedBox().isEmpty();
}

// A selection is drawn over the data voxel for voxel: one of another size
// has no place there.
void requireSelectionOfTheDataSize(Environment& environment, const DrawingRequest& request) {
    const DataVolume& data = environment.currentDataVolume();
    const SelectionVolume& selection = environment.currentSelectionVolume();
    // Each axis must match, not just the number of voxels: 64 x 32 x 32 over 32 x 64 x 32 is
    // refused.
    if (selection.width() == data.width() && selection.height() == data.height() && selection.depth() == data.depth())
        return;
    throw std::invalid_argument(
        "the selection " + request.selectionPair + " is " +
        brickvis::describeVoxels(selection.width(), selection.height(), selection.depth()) + ", the data " +
        request.volume + " " + brickvis::describeVoxels(data.width(), data.height(), data.depth()) +
        ": a selection is drawn over data of its size");
}

// "X,Y,Z" of a point given in whole voxels.
std::string voxelText(const Vector& point) {
    return formatPhysical(point.x) + "," + formatPhysical(point.y) + "," + formatPhysical(point.z);
}

// The measured voxels must lie in the volume drawn.
void requireMeasuredVoxels(const MeasuredVoxels& voxels, const std::array<Vector, 2>& points) {
    for (const Vector& point : points)
        if (!voxels.contains(point))
            throw std::invalid_argument("--measure: voxel " + voxelText(point) + " lies outside the data, " +
                                        brickvis::describeVoxels(std::uint32_t(voxels.extent[0]),
                                                                 std::uint32_t(voxels.extent[1]),
                                                                 std::uint32_t(voxels.extent[2])));
}

// Enough voxels for percentiles that hold to a fraction of a percent,
// few enough to sort in milliseconds.
constexpr std::size_t kSampledVoxels = std::size_t(1) << 20;

// The cast turns fractional seconds into the clock's whole ticks, without which the sum would not
// convert to the clock's own time point; 0.5 becomes 500000000 ticks on a nanosecond clock.
std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void resizeView(HostSession& session, std::uint32_t width, std::uint32_t height) {
    aimCamera(session.environment(), width, height);
    session.resize(width, height);
}

Trackball prepareDrawing(HostSession& session, const DrawingRequest& request, const paging::BrickSource* paged) {
    // Refused before the session is touched, so its volumes stay as they were.
    if (paged && !request.selectionPair.empty())
        throw std::runtime_error("cannot draw the selection " + request.selectionPair + " over " + request.volume +
                                 ": a volume drawn through the cache of its bricks takes no selection pair "
                                 "(--select RULE selects in it)");
    // A paged source takes precedence over an import; with neither a source nor a volume name, the
    // data volume already in the session is drawn.
    if (paged)
        placeStandIn(session.environment(), *paged);
    else if (!request.volume.empty())
        session.importVolumeToDraw(request.volume);
    Environment& environment = session.environment();
    // The selection comes after the data, since placing data gives both current volumes its size,
    // and the comparison needs both in place.
    if (!request.selectionPair.empty()) {
        session.importVolume(request.selectionPair);
        requireSelectionOfTheDataSize(environment, request);
    }
    if (request.figure.measure) requireMeasuredVoxels(drawnVoxels(environment, paged), *request.figure.measure);
    if (request.select)
        reportSelection(selectVoxels(environment, paged ? standInRule(sourceVoxels(environment, *paged), *request.select) : *request.select));
    // The camera must be aimed before placeVolumes, whose turn reads the modelview to find the
    // picture's vertical.
    resizeView(session, request.width, request.height);
    return placeVolumes(session, request);
}

Trackball placeVolumes(HostSession& session, const DrawingRequest& request) {
    Environment& environment = session.environment();
    if (request.attach) attachSelectionAt(environment, *request.attach);
    const Trackball ring = playDrags(session, request.drags, request.attach ? Trackball::Selection : Trackball::Data);
    // The turn follows the drags, so it starts from the pose they leave and does not change which
    // ring is shown.
    if (request.turnDegrees != 0.0f) turnDataVolume(environment, request.turnDegrees);
    return ring;
}

void turnDataVolume(Environment& environment, float degrees) {
    const DataVolume& data = environment.currentDataVolume();
    // An empty box has no centre to turn about, so the matrix is left alone.
    if (data.occupiedBox().isEmpty()) return;
    const Vector pivot = environment.dataVolumeMatrix().transformPoint(data.occupiedBox().center());
    // The picture's vertical axis in world space, through the view's rotation.
    const Vector axis = Quaternion(environment.modelview()).conjugate().rotate(Vector(0, 1, 0));
    // A quaternion takes half the angle, hence 360 and not 180: for 90 degrees half is about
    // 0.785, and sine and cosine are both about 0.707.
    const double half = double(degrees) * M_PI / 360.0;
    const Quaternion turn(axis * float(std::sin(half)), float(std::cos(half)));
    Matrix& entry = environment.dataVolumeMatrices[std::size_t(environment.currentDataVolumeIndex)];
    // Read from right to left: the volume's present placement, the pivot moved to the origin, the
    // turn, the pivot moved back. The box's centre therefore stays where it is in the world.
    entry = Matrix::translation(pivot) * turn.rotationMatrix() * Matrix::translation(-pivot) * entry;
}

TransferFunction transferToDraw(const DrawingRequest& request, Environment& environment,
                                const paging::BrickSource* paged) {
    TransferFunction transfer = request.transfer;
    // With both given nothing is sampled, which spares a paged source the reading of bricks.
    if (request.windowGiven && request.opacityGiven) return transfer;
    // The two flags ask for defaults only where the request is silent, so a given window survives
    // a missing ramp and the reverse.
    setDefaultRanges(paged ? sampleSourceValues(*paged, kSampledVoxels)
                           : sampleValues(environment.currentDataVolume(), kSampledVoxels),
                     transfer, !request.windowGiven, !request.opacityGiven);
    return transfer;
}

std::vector<unsigned char> drawPicture(HostSession& session, const DrawingRequest& request,
                                       HeadlessContext& context) {
    // holds3DTexture asks the current OpenGL context, so the headless context must be current by
    // now.
    const std::shared_ptr<const paging::BrickSource> paged = pagedSourceFor(request, holds3DTexture);
    const Trackball ring = prepareDrawing(session, request, paged.get());
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(transferToDraw(request, session.environment(), paged.get()));
    scene.setClipping(request.clipping);
    if (paged) scene.setPagedSource(paged, request.cacheMemory);
    if (paged && request.select) scene.setPagedSelection(*request.select);
    FigureOverlays figure = request.figure;
    figure.voxels = drawnVoxels(session.environment(), paged.get());
    if (figure.axes) figure.axisLetters = axisLettersFor(request);
    // One frame is drawn before any waiting, so a budget of 0 seconds, which skips the loop, still
    // yields a picture. The budget starts counting after this frame.
    drawSession(scene, session, ring, figure);
    const auto deadline = request.budgetSeconds ? deadlineAfter(*request.budgetSeconds)
                                                : std::chrono::steady_clock::time_point::max();
    while (!scene.complete() && std::chrono::steady_clock::now() < deadline) {
        scene.loadBricks(deadline);
        // Redrawn after each load, so the pixels read back show the bricks that arrived last.
        drawSession(scene, session, ring, figure);
    }
    return context.readPixels();
}

MeasuredVoxels drawnVoxels(Environment& environment, const paging::BrickSource* paged) {
    return paged ? sourceVoxels(environment, *paged) : dataVolumeVoxels(environment);
}

MeasuredVoxels requestVoxels(Environment& environment, const DrawingRequest& request) {
    // The temporary source lives until the full expression ends, so the raw pointer holds
    // throughout the call.
    return drawnVoxels(environment, pagedSourceFor(request, holds3DTexture).get());
}

void drawSession(SceneRenderer& scene, HostSession& session, Trackball ring, const FigureOverlays& figure) {
    session.trackball(Trackball::Data).Update();
    session.trackball(Trackball::Selection).Update();
    Environment& environment = session.environment();
    SceneFrame frame;
    frame.width = session.width();
    frame.height = session.height();
    frame.figure = figure;
    // The frame only borrows pointers into the session. Ring and arrow are judged apart: with data
    // present and an empty selection, the data's ring is drawn without an arrow.
    if (figure.frameOverlays && !occupiesNothing(environment, ring)) frame.ring = &session.trackball(ring);
    if (figure.frameOverlays && !occupiesNothing(environment, Trackball::Selection))
        frame.arrow = &session.renderer();
    scene.draw(frame);
}

void writeFrame(SceneRenderer& scene, HostSession& session, Trackball ring, HeadlessContext& context,
                const std::string& png) {
    drawSession(scene, session, ring);
    const std::vector<unsigned char> pixels = context.readPixels();
    // The size is the context's, as the pixels are, not the session's.
    writePng(png, context.width(), context.height(), pixels.data());
}
