#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scene/TransferFunction.h"

// The options of the commands that draw a volume, saying how w becomes
// colour and opacity:
//   --colormap NAME                 a name of colormapNames() (scene/ColorMaps.h)
//   --window LOW:HIGH               the w where the colour map starts and ends
//   --opacity LOW:HIGH              the ramp of w that becomes visible
//   --mode composite|mip|iso:LEVEL  blended, the maximum along each ray, or
//                                   the surface where w reaches LEVEL
// When args[i] is one of them, its value (args[i + 1]) goes into transfer,
// i moves onto the value and the result is true; otherwise nothing changes
// and the result is false. A bad value throws std::invalid_argument naming
// the option and what it takes; a range's low end must lie below its high end.
bool parseTransferOption(const std::vector<std::string>& args, std::size_t& i, TransferFunction& transfer);

// The lines of --help that describe these options with the command's
// defaults, indented as the commands' own option lines are.
std::string transferOptionsUsage(const TransferFunction& defaults = TransferFunction());

// The value of a --selection option: only a selection pair, which no
// importer would take for the data volume. Throws std::invalid_argument for
// any other name.
std::string selectionPairOption(const std::string& file);
