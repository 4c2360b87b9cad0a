#pragma once

#include <string>
#include <vector>

#include "math/Vector.h"

// The colour maps a picture can take, by name: "grey" (black to white) and
// the perceptually uniform maps, each made by interpolating a handful of
// their published sRGB control points.
const std::vector<std::string>& colormapNames();

bool isColormap(const std::string& name);

// The sRGB colour (components 0..1) of the named map at t, clamped to 0..1
// (NaN as 0); the map must be one of colormapNames().
Vector colormapColour(const std::string& name, float t);
