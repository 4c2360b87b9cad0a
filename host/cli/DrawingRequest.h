#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/DragScript.h"
#include "cli/VolumeInput.h"
#include "scene/Clipping.h"
#include "scene/FigureOverlays.h"
#include "scene/TransferFunction.h"
#include "voxels/Selection.h"

// What a picture of a data volume is drawn from, as render, demo, view and
// the Python module ask for it: read from a command line here, from Python's
// keywords in the module, and put into a session by prepareDrawing
// (drawing/SessionDrawing.h).
struct DrawingRequest {
    // The data volume pair to import; empty when the session holds the
    // volumes already.
    std::string volume;
    // The selection, at most one of: a selection volume pair imported after
    // the data, or a rule that selects voxels of the data.
    std::string selectionPair;
    std::optional<SelectionRule> select;
    // The drawing area in pixels.
    std::uint32_t width = 800;
    std::uint32_t height = 600;
    // Where the selection is attached before the drags, in normalised device
    // coordinates: X,Y or X,Y,Z (without Z, at the depth at which the
    // selection is shown). Not attached when absent.
    std::optional<std::vector<float>> attach;
    // Mouse drags through the trackballs, played in order.
    std::vector<DragSpec> drags;
    // Degrees the data volume turns after the drags, about the picture's
    // vertical axis through the centre of its occupied box (positive turns
    // its front towards the right).
    float turnDegrees = 0.0f;
    // How w becomes colour and opacity, and the drawing mode. A window or
    // opacity ramp not given is chosen from the data's values when the
    // volumes are in the session (transferToDraw, drawing/SessionDrawing.h).
    TransferFunction transfer;
    // The part of the data volume drawn: a clip box and up to two planes.
    Clipping clipping;
    // What is drawn over the volumes besides them: the ring, arrow and
    // outlines, a scale bar, the axes, a measured line.
    FigureOverlays figure;
    bool windowGiven = false;
    bool opacityGiven = false;
    // For a volume drawn through a cache of its bricks (synthetic:EDGE[:SEED],
    // an OME-Zarr store, a pair too large to draw whole):
    // the memory the cache may keep resident (0: half of what the process
    // can get), and how long a picture waits for every brick at its level
    // (none: until they all are).
    std::uint64_t cacheMemory = 0;
    std::optional<double> budgetSeconds;
    // The most a data volume pair may take drawn from dense textures (its
    // import and the textures); a pair that needs more is drawn through the
    // cache. 0: what the process can get.
    std::uint64_t denseMemory = 0;
    // For an OME-Zarr store: its level, time point and channel, as convert
    // takes them (--level, --frame, --channel).
    VolumeInput storeImage;
};

// The groups of drawing options, which a command takes some of:
enum DrawingOptionGroup : unsigned {
    // --colormap NAME                 a name of colormapNames() (scene/ColorMaps.h)
    // --window LOW:HIGH               the w where the colour map starts and ends
    // --opacity LOW:HIGH              the ramp of w that becomes visible
    // --mode composite|mip|iso:LEVEL  blended, the maximum along each ray, or
    //                                 the surface where w reaches LEVEL
    kTransferOptions = 1u << 0,
    // --size WxH
    kSizeOption = 1u << 1,
    // --select threshold:LOW[:HIGH]|box:X0,Y0,Z0,X1,Y1,Z1, --selection SEL.selectionvolume.brk
    kSelectionOptions = 1u << 2,
    // --attach X,Y[,Z], --drag DRAG (repeated)
    kPlacementOptions = 1u << 3,
    // --overlays all|none     the ring, the arrow and the boxes' outlines, or none of them
    // --scale-bar, --axes     a scale bar, the axes' triad
    kFigureOptions = 1u << 4,
    // --measure X0,Y0,Z0:X1,Y1,Z1  a line between two voxels' centres and its length
    kMeasureOption = 1u << 5,
    // --turn DEGREES
    kTurnOption = 1u << 6,
    // --clip box:X0,Y0,Z0,X1,Y1,Z1   draw only the voxels of a box (corners included), once
    // --clip plane:NX,NY,NZ,D        draw only where NX x + NY y + NZ z >= D, at most twice
    kClipOption = 1u << 7,
    kAllDrawingOptions = kTransferOptions | kSizeOption | kSelectionOptions | kPlacementOptions | kFigureOptions |
                         kMeasureOption | kTurnOption | kClipOption,
};

// When args[i] is an option of the groups given, its value (args[i + 1],
// none for --scale-bar and --axes) goes into the request, i moves onto the
// value and the result is true;
// otherwise nothing changes and the result is false. A bad value throws
// std::invalid_argument naming the option and what it takes: besides a
// malformed one, a value that means nothing (a range whose low end is not
// below its high end, an iso level outside 0..1, an attach point outside
// the picture, an inverted selection rule).
bool parseDrawingOption(const std::vector<std::string>& args, std::size_t& i, DrawingRequest& request,
                        unsigned groups);

// Refuses, throwing std::invalid_argument, a request whose options do not
// make a picture together: a selection pair to draw as the data (its data
// volume would be empty), the selection made twice (the imported one would
// be lost at once), or attached when none is made.
void requireDrawableRequest(const DrawingRequest& request);

// The lines of --help that describe the transfer options with the command's
// defaults, indented as the commands' own option lines are.
std::string transferOptionsUsage(const TransferFunction& defaults = TransferFunction());

// The lines of --help that describe the figure options (and --measure with
// withMeasure), indented as the commands' own option lines are.
std::string figureOptionsUsage(bool withMeasure);

// The lines of --help that describe --clip, indented as the commands' own option lines are.
std::string clipOptionUsage();
