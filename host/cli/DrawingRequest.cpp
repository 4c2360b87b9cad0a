/*
 * Fills a DrawingRequest from command-line options and builds the help text for them. A table
 * pairs each option's name with a group bit and a small function that stores its value;
 * parseDrawingOption looks an argument up there, and the helpers above the table check values and
 * throw std::invalid_argument with what was expected. Options are stored one by one, in any order,
 * so rules that join two of them are left to requireDrawableRequest, which belongs after the last
 * option.
 */
#include "cli/DrawingRequest.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/SelectionOption.h"
#include "scene/ColorMaps.h"
#include "scene/DrawingModes.h"

namespace {

// A finite decimal number making up the whole text.
bool readNumber(const std::string& text, float& value) {
    char* end = nullptr;
    // end stays at the start when nothing could be read, so "abc" is refused, and "0.5x" is too
    // because end stops at the x. value is overwritten even when the answer is false.
    value = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

[[noreturn]] void badValue(const std::string& option, const std::string& text, const std::string& expected) {
    throw std::invalid_argument("bad " + option + " '" + text + "': expected " + expected);
}

// "LOW:HIGH" with LOW below HIGH.
void parseRange(const std::string& option, const std::string& text, float& low, float& high) {
    const std::vector<std::string> parts = split(text, ':');
    // Read into locals first, so that a refused range leaves low and high as they were.
    float first = 0, second = 0;
    if (parts.size() != 2 || !readNumber(parts[0], first) || !readNumber(parts[1], second))
        badValue(option, text, "LOW:HIGH, two numbers");
    // Equal ends are refused too: "0.5:0.5" would make a ramp of no width.
    if (!(first < second)) badValue(option, text, "LOW:HIGH with LOW below HIGH");
    low = first;
    high = second;
}

// Joined in the order colormapNames gives. The refusal of a bad --colormap and the help text both
// use this list, so the two name the same maps.
std::string colormapList() {
    std::string list;
    for (const std::string& name : colormapNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// A mode's name, or NAME:LEVEL for a mode that takes a level: a value of
// w, which no voxel reaches outside 0..1.
void parseMode(const std::string& text, TransferFunction& transfer) {
    // A level that is not a number does not match its mode, so "iso:abc" runs out of the loop to
    // the list of choices, while "iso:1.5" matches and gets the message about the range.
    for (const DrawingMode& mode : drawingModes()) {
        const std::string prefix = std::string(mode.name) + ":";
        float level = 0;
        // rfind from position 0 can only match at the very start, so this asks whether text begins
        // with the prefix without searching the rest.
        if (mode.takesLevel ? text.rfind(prefix, 0) == 0 && readNumber(text.substr(prefix.size()), level)
                            : text == mode.name) {
            if (mode.takesLevel && !(level >= 0.0f && level <= 1.0f))
                badValue("--mode", text, prefix + "LEVEL with LEVEL from 0 to 1");
            transfer.mode = mode.mode;
            // Modes without a level leave isoLevel alone, so one given earlier survives a later
            // --mode.
            if (mode.takesLevel) transfer.isoLevel = level;
            return;
        }
    }
    badValue("--mode", text, drawingModeChoices());
}

// The value of a --selection option: only a selection pair, which no
// importer would take for the data volume.
std::string selectionPairOption(const std::string& file) {
    if (!brickfile::SelectionPair::matches(file))
        throw std::invalid_argument("--selection takes a FILE." + std::string(brickfile::SelectionPair::kSuffix) + ", not " +
                                    file);
    return file;
}

// A point in the picture: normalised device coordinates, each from -1 to 1.
std::vector<float> parseAttachPoint(const std::string& text) {
    // The parts found decide how many numbers are asked for: "0.5,-0.2" asks for two. "0.5," also
    // counts as two, and parseNumbers then refuses the empty one.
    const std::size_t count = split(text, ',').size();
    if (count != 2 && count != 3)
        throw std::invalid_argument("bad --attach '" + text + "': expected X,Y or X,Y,Z");
    const std::vector<float> point = parseNumbers("--attach", text, count);
    for (float coordinate : point)
        if (!(coordinate >= -1.0f && coordinate <= 1.0f))
            badValue("--attach", text, "a point in the picture, each coordinate from -1 to 1");
    return point;
}

// "all" or "none": whether the ring, the arrow and the outlines are drawn.
bool parseOverlays(const std::string& text) {
    if (text != "all" && text != "none") badValue("--overlays", text, "all or none");
    return text == "all";
}

// "X0,Y0,Z0:X1,Y1,Z1": two voxels, whose centres the measured line joins.
std::array<Vector, 2> parseMeasure(const std::string& text) {
    const std::vector<std::string> ends = split(text, ':');
    if (ends.size() != 2) badValue("--measure", text, "X0,Y0,Z0:X1,Y1,Z1, two voxels");
    std::array<Vector, 2> points;
    for (std::size_t end = 0; end < 2; ++end) {
        const std::array<std::uint32_t, 3> voxel = parseVoxel("--measure", ends[end]);
        points[end] = Vector(voxel[0], voxel[1], voxel[2]);
    }
    return points;
}

// "box:X0,Y0,Z0,X1,Y1,Z1" (voxels, corners included; one box) or
// "plane:NX,NY,NZ,D" (voxel coordinates, keeping n . p >= D; at most
// Clipping::kMaxPlanes), added to the clipping.
void parseClip(const std::string& text, Clipping& clipping) {
    const std::size_t colon = text.find(':');
    // Without a colon, substr takes the whole text as the kind and values stays empty; the colon
    // tests below then send a bare "box" to the general message at the end instead of to
    // parseNumbers.
    const std::string kind = text.substr(0, colon), values = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "box" && colon != std::string::npos) {
        const std::vector<float> corners = parseNumbers("--clip box", values, 6);
        // Equal corners are fine, since both belong to the box: 4 and 4 on an axis keep the one
        // voxel that spans 4 to 5.
        if (corners[0] > corners[3] || corners[1] > corners[4] || corners[2] > corners[5])
            badValue("--clip", text, "box:X0,Y0,Z0,X1,Y1,Z1 with X0, Y0, Z0 at most X1, Y1, Z1");
        if (clipping.box) badValue("--clip", text, "one box, given once");
        // Voxel i spans i to i + 1: the box ends past its last voxel.
        clipping.box = {corners[0], corners[1], corners[2], corners[3] + 1, corners[4] + 1, corners[5] + 1};
        return;
    }
    if (kind == "plane" && colon != std::string::npos) {
        const std::vector<float> plane = parseNumbers("--clip plane", values, 4);
        // Worked out in double because the squares of large floats overflow a float and those of
        // tiny ones vanish: 1e-30 squared is 0 as a float but about 1e-60 here, so such a normal
        // is not mistaken for 0.
        const double length =
            std::sqrt(double(plane[0]) * plane[0] + double(plane[1]) * plane[1] + double(plane[2]) * plane[2]);
        if (!(length > 0)) badValue("--clip", text, "plane:NX,NY,NZ,D with a normal that is not 0");
        // Tested before the plane is added, so the clipping never grows past kMaxPlanes here,
        // however often the option is given.
        if (clipping.planes.size() == Clipping::kMaxPlanes)
            badValue("--clip", text, "at most " + std::to_string(Clipping::kMaxPlanes) + " planes");
        ClipPlane kept;
        // Normal and offset are divided by the same length, which keeps the same half of space:
        // plane:0,0,2,64 becomes the normal 0,0,1 with offset 32.
        for (int a = 0; a < 3; ++a) kept.normal[std::size_t(a)] = float(plane[std::size_t(a)] / length);
        kept.offset = float(plane[3] / length);
        clipping.planes.push_back(kept);
        return;
    }
    badValue("--clip", text, "box:X0,Y0,Z0,X1,Y1,Z1 or plane:NX,NY,NZ,D");
}

// A drawing option: its name, its group, whether it takes a value and what
// it sets (a flag is given an empty value).
struct DrawingOption {
    const char* name;
    DrawingOptionGroup group;
    void (*parse)(const std::string& value, DrawingRequest& request);
    bool flag = false;
};

// When an option is repeated, what its function does decides the outcome: --size and --window
// overwrite, so the last one counts, while --drag and the planes of --clip add up in the order
// given.
const DrawingOption kDrawingOptions[] = {
    {"--colormap", kTransferOptions,
     [](const std::string& value, DrawingRequest& request) {
         if (!isColormap(value)) badValue("--colormap", value, colormapList());
         request.transfer.colormap = value;
     }},
    {"--window", kTransferOptions,
     [](const std::string& value, DrawingRequest& request) {
         parseRange("--window", value, request.transfer.windowLow, request.transfer.windowHigh);
         // Records that the range came from the command line, which the numbers alone could not
         // tell if they happened to equal the defaults.
         request.windowGiven = true;
     }},
    {"--opacity", kTransferOptions,
     [](const std::string& value, DrawingRequest& request) {
         parseRange("--opacity", value, request.transfer.opacityLow, request.transfer.opacityHigh);
         request.opacityGiven = true;
     }},
    {"--mode", kTransferOptions,
     [](const std::string& value, DrawingRequest& request) { parseMode(value, request.transfer); }},
    {"--size", kSizeOption,
     [](const std::string& value, DrawingRequest& request) {
         const std::vector<std::uint32_t> size = parseSize("--size", value, 2);
         request.width = size[0];
         request.height = size[1];
     }},
    {"--select", kSelectionOptions,
     [](const std::string& value, DrawingRequest& request) { request.select = parseSelection(value); }},
    {"--selection", kSelectionOptions,
     [](const std::string& value, DrawingRequest& request) { request.selectionPair = selectionPairOption(value); }},
    {"--attach", kPlacementOptions,
     [](const std::string& value, DrawingRequest& request) { request.attach = parseAttachPoint(value); }},
    {"--drag", kPlacementOptions,
     [](const std::string& value, DrawingRequest& request) { request.drags.push_back(parseDrag(value)); }},
    {"--overlays", kFigureOptions,
     [](const std::string& value, DrawingRequest& request) { request.figure.frameOverlays = parseOverlays(value); }},
    {"--scale-bar", kFigureOptions, [](const std::string&, DrawingRequest& request) { request.figure.scaleBar = true; },
     true},
    {"--axes", kFigureOptions, [](const std::string&, DrawingRequest& request) { request.figure.axes = true; }, true},
    {"--measure", kMeasureOption,
     [](const std::string& value, DrawingRequest& request) { request.figure.measure = parseMeasure(value); }},
    {"--clip", kClipOption,
     [](const std::string& value, DrawingRequest& request) { parseClip(value, request.clipping); }},
    {"--turn", kTurnOption,
     [](const std::string& value, DrawingRequest& request) {
         if (!readNumber(value, request.turnDegrees)) badValue("--turn", value, "DEGREES, a number");
     }},
};

}  // namespace

// Reads the option at args[i] if its group is among the bits set in groups. An option of another
// group gives false just as an unknown name does, with i and request untouched, so the caller
// words the refusal. After an option with a value, i stands on that value; after a flag it has not
// moved.
bool parseDrawingOption(const std::vector<std::string>& args, std::size_t& i, DrawingRequest& request,
                        unsigned groups) {
    for (const DrawingOption& option : kDrawingOptions)
        if (args[i] == option.name && (groups & option.group)) {
            // optionValue is called only for options that take a value, as it moves i and throws
            // at the end of the arguments; "--axes" may therefore come last.
            option.parse(option.flag ? std::string() : optionValue(args, i), request);
            return true;
        }
    return false;
}

// Needs the finished request: with "--attach 0,0" ahead of --select, the selection arrives after
// the point that depends on it, and an earlier check would refuse a good command line.
void requireDrawableRequest(const DrawingRequest& request) {
    if (brickfile::SelectionPair::matches(request.volume))
        throw std::invalid_argument("cannot draw " + request.volume +
                                    ": this is a selection pair: draw a data pair with --selection " +
                                    request.volume);
    if (request.select && !request.selectionPair.empty())
        throw std::invalid_argument("--select and --selection both make the selection: give one");
    // An empty selectionPair stands for no --selection; either source of a selection is enough for
    // --attach.
    if (request.attach && !request.select && request.selectionPair.empty())
        throw std::invalid_argument("--attach attaches the selection: give --select or --selection as well");
}

// The --measure part is appended only on request, so that a command which does not take the option
// can leave it out of its help.
std::string figureOptionsUsage(bool withMeasure) {
    return std::string(
               "  --overlays all|none\n"
               "                   none leaves out the trackball's ring, the arrow and the\n"
               "                   outlines of the volume's and the selection's boxes\n"
               "                   (default all)\n"
               "  --scale-bar      a bar of a round length (1, 2 or 5 times a power of ten)\n"
               "                   in the volume's units at the depth of its centre, with\n"
               "                   its label, in the lower right corner\n"
               "  --axes           the volume's axes as a triad in the lower left corner,\n"
               "                   lettered with the directions they run towards (R, A,\n"
               "                   S, L, P, I) where the volume knows them (a store of a\n"
               "                   file of an anatomical space), x, y and z otherwise\n") +
           (withMeasure ? "  --measure X0,Y0,Z0:X1,Y1,Z1\n"
                          "                   a line between the centres of two voxels, labelled\n"
                          "                   with its length in the volume's units; the voxels\n"
                          "                   of the volume itself, as --clip names them, when it\n"
                          "                   is drawn through the cache of its bricks\n"
                        : "");
}

// The span of a voxel told here, i to i + 1, is what parseClip relies on when it adds 1 to the far
// corners; the two must change together.
std::string clipOptionUsage() {
    return "  --clip CLIP      box:X0,Y0,Z0,X1,Y1,Z1  draw only the voxels of a box\n"
           "                   (corners included); one box\n"
           "                   plane:NX,NY,NZ,D  draw only where NX x + NY y + NZ z >= D,\n"
           "                   in voxel coordinates (voxel i spans i to i + 1, so that\n"
           "                   plane:0,0,1,32 keeps z from 32 on); at most two planes.\n"
           "                   Where the data at a cut is opaque, the cut face is shaded\n"
           "                   as a surface\n";
}

// Only the colour map's default is read from defaults. The default ranges and mode are written out
// in the text, so a change to them has to be made here by hand as well.
std::string transferOptionsUsage(const TransferFunction& defaults) {
    return "  --colormap NAME  the colour map: " + colormapList() + " (default " + defaults.colormap +
           ")\n"
           "  --window LOW:HIGH\n"
           "                   the values w where the colour map starts and ends\n"
           "                   (default: from the 1st to the 99.5th percentile of the\n"
           "                   data's w)\n"
           "  --opacity LOW:HIGH\n"
           "                   the ramp of w that becomes visible: transparent at or\n"
           "                   below LOW, opaque at or above HIGH, per voxel crossed\n"
           "                   (default: from the 90th to the 99.5th percentile of the\n"
           "                   data's w, so that the faint values most voxels hold\n"
           "                   stay transparent)\n"
           "  --mode MODE      composite (blended, the default), mip (the largest w\n"
           "                   along each ray) or iso:LEVEL (the surface where w\n"
           "                   reaches LEVEL, shaded)\n";
}
