#pragma once

#include <string>

#include "gl/HeadlessContext.h"
#include "scene/SceneRenderer.h"

// Draws one frame of the scene into the headless context and writes it as a PNG.
void writeFrame(SceneRenderer& scene, HeadlessContext& context, Trackball active, const std::string& png);
