#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/DrawingRequest.h"
#include "gl/HeadlessContext.h"
#include "hosting/HostSession.h"
#include "paging/BrickSource.h"
#include "scene/SceneRenderer.h"

// The drawing area becomes width x height: the host's camera (aimCamera,
// scene/Camera.h) takes its aspect, and the session tells its interactors
// and renderers the size.
void resizeView(HostSession& session, std::uint32_t width, std::uint32_t height);

// Puts the request into the session, as everything that draws does: imports
// the data volume pair it names, then the selection pair (refusing, with
// std::invalid_argument, one whose size is not the data's, as it refuses
// measured voxels outside the volume drawn, drawnVoxels), or selects voxels
// by its rule (saying how many, reportSelection in cli/SelectionOption.h);
// aims the camera at its drawing area, attaches the selection and plays the
// drags. Returns the trackball whose ring the picture shows: the one dragged
// last, or without drags the selection's when it is attached, the data's
// otherwise. What the imports throw passes through (HostSession). With a
// paged source, the data volume becomes its stand-in (placeStandIn,
// drawing/PagedStandIn.h) instead of an import of request.volume, the
// rule selects in the stand-in as it applies there (standInRule, and
// drawPicture has the scene draw the selection through the cache by the
// rule itself), and a selection pair is refused (std::runtime_error).
Trackball prepareDrawing(HostSession& session, const DrawingRequest& request,
                         const paging::BrickSource* paged = nullptr);

// The last part of prepareDrawing, for a session whose volumes are in place
// and whose camera is aimed: attaches the selection, plays the drags and
// turns the data volume as the request asks. Returns the trackball whose ring
// the picture shows, as prepareDrawing does.
Trackball placeVolumes(HostSession& session, const DrawingRequest& request);

// Turns the data volume by degrees about the picture's vertical axis through
// the centre of its occupied box, as a turntable does.
void turnDataVolume(Environment& environment, float degrees);

// The request's transfer function for the data volume in the session: a
// window or opacity ramp the request does not give is the default one of
// the data's values (scene/DefaultRanges.h), taken from a bounded sample of
// its voxels, or of the paged source's it stands in for (sampleSourceValues,
// drawing/PagedStandIn.h), never of a stand-in's coarse ones.
TransferFunction transferToDraw(const DrawingRequest& request, Environment& environment,
                                const paging::BrickSource* paged = nullptr);

// The picture of the request drawn headless: the session prepared, a scene
// of it with the request's transfer function drawn into the context (which
// has the request's size) and read back as RGBA rows from the top down. A
// volume named synthetic:EDGE[:SEED] is drawn through a cache of its bricks
// within the request's cache memory, redrawn as bricks load until every
// brick is at its level or the request's budget of seconds has passed; so
// is a data volume pair that would not fit drawn whole (pagedSourceNamed).
std::vector<unsigned char> drawPicture(HostSession& session, const DrawingRequest& request,
                                       HeadlessContext& context);

// The voxels positions and lengths are given in over the session's data
// volume: a paged source's that it stands in for, or its own.
MeasuredVoxels drawnVoxels(Environment& environment, const paging::BrickSource* paged);

// The voxels the request's figure gives positions and lengths in, once it is drawn.
MeasuredVoxels requestVoxels(Environment& environment, const DrawingRequest& request);

// One frame of the session's volumes, as a host redraws: the trackballs
// apply their pending motion, then the scene draws into the session's
// drawing area with the ring of the trackball given and the renderer's
// arrow, then the figure's overlays (without its frameOverlays, no ring,
// arrow or outlines). A volume with an empty occupied box has no finite ring
// or arrow: the ring of its trackball, or the arrow of an empty selection, is
// left out.
void drawSession(SceneRenderer& scene, HostSession& session, Trackball ring,
                 const FigureOverlays& figure = FigureOverlays());

// Draws one frame of the session into the headless context and writes it as a PNG.
void writeFrame(SceneRenderer& scene, HostSession& session, Trackball ring, HeadlessContext& context,
                const std::string& png);
