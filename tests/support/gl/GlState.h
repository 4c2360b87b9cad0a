#pragma once

#include <map>
#include <string>
#include <vector>

// The OpenGL state a plug-in's drawing could disturb, by name, as glGet reads
// it back: the matrix mode, both matrices and their stack depths, the
// attribute stack depth, blending and depth testing, the write masks, line
// width, polygon offset and the current colour. Booleans read as 0 and 1.
using GlState = std::map<std::string, std::vector<double>>;

GlState readGlState();
