#pragma once

#include <cstdint>

#include "environment/Environment.h"

// Aims the host's camera, a perspective one that sees the volume from a
// little above and to the right, for a drawing area of width x height: the
// projection takes its aspect, the eye stands far enough away that the ring
// around the volume's bounding sphere stays inside the picture.
void aimCamera(Environment& environment, std::uint32_t width, std::uint32_t height);
