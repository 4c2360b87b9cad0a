#include "drawing/SessionDrawing.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cli/SelectionOption.h"
#include "drawing/PagedStandIn.h"
#include "image/Png.h"
#include "scene/Attachment.h"
#include "scene/Camera.h"

namespace {

bool occupiesNothing(Environment& environment, Trackball trackball) {
    return trackball == Trackball::Data ? environment.currentDataVolume().occupiedBox().isEmpty()
                                        : environment.currentSelectionVolume().occupiedBox().isEmpty();
}

// A selection is drawn over the data voxel for voxel: one of another size
// has no place there.
void requireSelectionOfTheDataSize(Environment& environment, const DrawingRequest& request) {
    const DataVolume& data = environment.currentDataVolume();
    const SelectionVolume& selection = environment.currentSelectionVolume();
    if (selection.width() == data.width() && selection.height() == data.height() && selection.depth() == data.depth())
        return;
    throw std::invalid_argument(
        "the selection " + request.selectionPair + " is " +
        brickvis::describeVoxels(selection.width(), selection.height(), selection.depth()) + ", the data " +
        request.volume + " " + brickvis::describeVoxels(data.width(), data.height(), data.depth()) +
        ": a selection is drawn over data of its size");
}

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
    if (paged)
        placeStandIn(session.environment(), *paged);
    else if (!request.volume.empty())
        session.importVolumeToDraw(request.volume);
    Environment& environment = session.environment();
    if (!request.selectionPair.empty()) {
        session.importVolume(request.selectionPair);
        requireSelectionOfTheDataSize(environment, request);
    }
    if (request.select) reportSelection(selectVoxels(environment, *request.select));
    resizeView(session, request.width, request.height);
    if (request.attach) attachSelectionAt(environment, *request.attach);
    return playDrags(session, request.drags, request.attach ? Trackball::Selection : Trackball::Data);
}

std::vector<unsigned char> drawPicture(HostSession& session, const DrawingRequest& request,
                                       HeadlessContext& context) {
    const std::shared_ptr<const paging::BrickSource> paged = pagedSourceNamed(request.volume);
    const Trackball ring = prepareDrawing(session, request, paged.get());
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(request.transfer);
    if (paged) scene.setPagedSource(paged, request.cacheMemory);
    drawSession(scene, session, ring);
    const auto deadline = request.budgetSeconds ? deadlineAfter(*request.budgetSeconds)
                                                : std::chrono::steady_clock::time_point::max();
    while (!scene.complete() && std::chrono::steady_clock::now() < deadline) {
        scene.loadBricks(deadline);
        drawSession(scene, session, ring);
    }
    return context.readPixels();
}

void drawSession(SceneRenderer& scene, HostSession& session, Trackball ring, Overlays overlays) {
    session.trackball(Trackball::Data).Update();
    session.trackball(Trackball::Selection).Update();
    Environment& environment = session.environment();
    SceneFrame frame;
    frame.width = session.width();
    frame.height = session.height();
    frame.outlines = overlays == Overlays::Shown;
    if (overlays == Overlays::Shown && !occupiesNothing(environment, ring)) frame.ring = &session.trackball(ring);
    if (overlays == Overlays::Shown && !occupiesNothing(environment, Trackball::Selection))
        frame.arrow = &session.renderer();
    scene.draw(frame);
}

void writeFrame(SceneRenderer& scene, HostSession& session, Trackball ring, HeadlessContext& context,
                const std::string& png) {
    drawSession(scene, session, ring);
    const std::vector<unsigned char> pixels = context.readPixels();
    writePng(png, context.width(), context.height(), pixels.data());
}
