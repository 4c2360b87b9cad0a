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
// std::invalid_argument, one whose size is not the data's), or selects voxels
// by its rule (saying how many, reportSelection in cli/SelectionOption.h);
// aims the camera at its drawing area, attaches the selection and plays the
// drags. Returns the trackball whose ring the picture shows: the one dragged
// last, or without drags the selection's when it is attached, the data's
// otherwise. What the imports throw passes through (HostSession). With a
// paged source, the data volume becomes its stand-in (placeStandIn,
// drawing/PagedStandIn.h) instead of an import of request.volume.
Trackball prepareDrawing(HostSession& session, const DrawingRequest& request,
                         const paging::BrickSource* paged = nullptr);

// The picture of the request drawn headless: the session prepared, a scene
// of it with the request's transfer function drawn into the context (which
// has the request's size) and read back as RGBA rows from the top down. A
// volume named synthetic:EDGE[:SEED] is drawn through a cache of its bricks
// within the request's cache memory, redrawn as bricks load until every
// brick is at its level or the request's budget of seconds has passed.
std::vector<unsigned char> drawPicture(HostSession& session, const DrawingRequest& request,
                                       HeadlessContext& context);

// What a frame draws over the volumes: the outlines, the ring and the arrow,
// or none of them (the volumes alone, as a renderer without overlays draws them).
enum class Overlays { Shown, Hidden };

// One frame of the session's volumes, as a host redraws: the trackballs
// apply their pending motion, then the scene draws into the session's
// drawing area with the ring of the trackball given and the renderer's
// arrow. A volume with an empty occupied box has no finite ring or arrow:
// the ring of its trackball, or the arrow of an empty selection, is left out.
void drawSession(SceneRenderer& scene, HostSession& session, Trackball ring, Overlays overlays = Overlays::Shown);

// Draws one frame of the session into the headless context and writes it as a PNG.
void writeFrame(SceneRenderer& scene, HostSession& session, Trackball ring, HeadlessContext& context,
                const std::string& png);
