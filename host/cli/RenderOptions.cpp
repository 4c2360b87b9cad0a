/*
 * Reads the options that set a TransferFunction, checks the file name given to --selection, and
 * writes the transfer options' help. parseTransferOption recognises the option, fetches its value
 * and hands it to a check or parser for that option; these end in badValue when the text does not
 * fit. Fields are assigned only after the whole value has passed, so a refused option leaves
 * transfer unchanged.
 */
#include "cli/RenderOptions.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "brickpair/VolumeKind.h"
#include "cli/Arguments.h"
#include "scene/ColorMaps.h"

namespace {

// A finite decimal number making up the whole text.
bool readNumber(const std::string& text, float& value) {
    // value is written even when the result is false, so callers read into a local first. Too
    // large a number, such as 1e50, becomes infinity in strtof and is refused by isfinite.
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

// Never returns, which lets callers go on below a failed check without a return of their own.
[[noreturn]] void badValue(const std::string& option, const std::string& text, const std::string& expected) {
    throw std::invalid_argument("bad " + option + " '" + text + "': expected " + expected);
}

// "LOW:HIGH" with LOW below HIGH.
void parseRange(const std::string& option, const std::string& text, float& low, float& high) {
    const std::vector<std::string> parts = split(text, ':');
    float first = 0, second = 0;
    if (parts.size() != 2 || !readNumber(parts[0], first) || !readNumber(parts[1], second))
        badValue(option, text, "LOW:HIGH, two numbers");
    // Equal ends are refused as well: 0.5:0.5 would be a range of no width.
    if (!(first < second)) badValue(option, text, "LOW:HIGH with LOW below HIGH");
    low = first;
    high = second;
}

// Stream formatting drops trailing zeros, so the help shows 0.25:1 and not 0.250000:1.000000.
std::string rangeText(float low, float high) {
    std::ostringstream text;
    text << low << ":" << high;
    return text.str();
}

std::string colormapList() {
    std::string list;
    for (const std::string& name : colormapNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

void parseMode(const std::string& text, TransferFunction& transfer) {
    if (text == "composite") {
        transfer.mode = RenderMode::Composite;
        return;
    }
    if (text == "mip") {
        transfer.mode = RenderMode::MaximumIntensity;
        return;
    }
    const std::string iso = "iso:";
    float level = 0;
    // rfind from position 0 tests only for the prefix. For "iso:0.5" the number is read from
    // "0.5"; a bare "iso:" leaves an empty text, which readNumber refuses. Any finite level passes
    // here.
    if (text.rfind(iso, 0) != 0 || !readNumber(text.substr(iso.size()), level))
        badValue("--mode", text, "composite, mip or iso:LEVEL");
    transfer.mode = RenderMode::Isosurface;
    transfer.isoLevel = level;
}

}  // namespace

bool parseTransferOption(const std::vector<std::string>& args, std::size_t& i, TransferFunction& transfer) {
    // The reference is bound to the element before optionValue moves i, so it still names the
    // option in the comparisons and messages below.
    const std::string& option = args[i];
    if (option != "--colormap" && option != "--window" && option != "--opacity" && option != "--mode") return false;
    const std::string& value = optionValue(args, i);
    if (option == "--colormap") {
        if (!isColormap(value)) badValue(option, value, colormapList());
        transfer.colormap = value;
    } else if (option == "--window") {
        parseRange(option, value, transfer.windowLow, transfer.windowHigh);
    } else if (option == "--opacity") {
        parseRange(option, value, transfer.opacityLow, transfer.opacityHigh);
    } else {
        parseMode(value, transfer);
    }
    return true;
}

// The defaults of colour map, window and opacity come from the argument, while composite as the
// default mode is part of the text.
std::string transferOptionsUsage(const TransferFunction& defaults) {
    return "  --colormap NAME  the colour map: " + colormapList() + " (default " + defaults.colormap +
           ")\n"
           "  --window LOW:HIGH\n"
           "                   the values w where the colour map starts and ends\n"
           "                   (default " + rangeText(defaults.windowLow, defaults.windowHigh) + ")\n"
           "  --opacity LOW:HIGH\n"
           "                   the ramp of w that becomes visible: transparent at or\n"
           "                   below LOW, opaque at or above HIGH, per voxel crossed\n"
           "                   (default " + rangeText(defaults.opacityLow, defaults.opacityHigh) + ")\n"
           "  --mode MODE      composite (blended, the default), mip (the largest w\n"
           "                   along each ray) or iso:LEVEL (the surface where w\n"
           "                   reaches LEVEL, shaded)\n";
}

std::string selectionPairOption(const std::string& file) {
    // The message takes the suffix from SelectionPair, so it follows a change of kSuffix.
    if (!brickpair::SelectionPair::matches(file))
        throw std::invalid_argument("--selection takes a FILE." + std::string(brickpair::SelectionPair::kSuffix) + ", not " +
                                    file);
    return file;
}
