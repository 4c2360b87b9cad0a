#pragma once

#include <cstdint>
#include <string>

#include "gl/HeadlessContext.h"
#include "plugins/HostSession.h"
#include "scene/SceneRenderer.h"

// The drawing area becomes width x height: the host's camera (aimCamera,
// scene/Camera.h) takes its aspect, and the session tells its interactors
// and renderers the size.
void resizeView(HostSession& session, std::uint32_t width, std::uint32_t height);

// One frame of the session's volumes, as a host redraws: the trackballs
// apply their pending motion, then the scene draws into the session's
// drawing area with the ring of the trackball given and the renderer's
// arrow. A volume with an empty occupied box has no finite ring or arrow:
// the ring of its trackball, or the arrow of an empty selection, is left out.
void drawSession(SceneRenderer& scene, HostSession& session, Trackball ring);

// Draws one frame of the session into the headless context and writes it as a PNG.
void writeFrame(SceneRenderer& scene, HostSession& session, Trackball ring, HeadlessContext& context,
                const std::string& png);
