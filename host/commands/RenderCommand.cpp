/*
 * Draws one picture of a data volume headless and writes it as a PNG. parseArguments sorts the
 * command line into a DrawingRequest and an output name, and runRender creates the OpenGL context
 * and the session and leaves the drawing itself to drawPicture. The lengths for the scale bar and
 * the measurement are worked out afterwards from the same session, which by then holds the volume.
 */
#include <iostream>
#include <optional>
#include <stdexcept>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/DrawingRequest.h"
#include "cli/PagingOptions.h"
#include "drawing/SessionDrawing.h"
#include "image/Png.h"
#include "hosting/HostSession.h"

namespace {

// Put together while the program starts, from the text here and the option texts shared with other
// commands. It has to stand above the registration at the end, which takes a pointer into it.
const std::string kUsage = std::string(
    "usage: brickvis render FILE.datavolume.brk -o OUT.png [--size WxH] [--select RULE]\n"
    "                       [--selection SEL.selectionvolume.brk] [--attach X,Y[,Z]]\n"
    "                       [--drag DRAG]... [--colormap NAME] [--window LOW:HIGH]\n"
    "                       [--opacity LOW:HIGH] [--mode composite|mip|iso:LEVEL]\n"
    "                       [--overlays all|none] [--scale-bar] [--axes]\n"
    "                       [--measure X0,Y0,Z0:X1,Y1,Z1]\n"
    "                       [--turn DEGREES] [--clip CLIP]...\n"
    "       brickvis render synthetic:EDGE[:SEED]|STORE.ome.zarr -o OUT.png\n"
    "                       [--cache-memory BYTES] [--budget SECONDS]\n"
    "                       [--level N] [--frame T] [--channel C] [the options above]\n"
    "\n"
    "Imports the data volume through the data volume importer, makes a selection\n"
    "of it or imports one, applies scripted mouse drags through the two trackballs\n"
    "and renders one picture headless: the volume, the selection tinted in its own\n"
    "placement with the outline of where it lies in the data, the ring of the\n"
    "trackball dragged last and the arrow from where the selection was to where it\n"
    "is now. With --scale-bar and --measure, the bar's length and the measured\n"
    "length are printed as well (scale bar: LENGTH UNIT, measured: LENGTH UNIT),\n"
    "in the units of the volume's scale (voxels when it is 1 along every axis;\n"
    "a store's axes' unit).\n"
    "\n"
    "synthetic:EDGE[:SEED] draws a procedural cube of EDGE voxels along each axis\n"
    "(filaments and blobs in noise, the same on every run for a SEED, default 1)\n"
    "through a cache of its bricks, each at the level of detail its size on the\n"
    "screen asks for; the trackballs, the ring and the arrow act on a coarse\n"
    "stand-in of it, and the selection is made of the stand-in. A data volume pair\n"
    "too large to import whole (--dense-memory, or one 3D texture of OpenGL) is\n"
    "drawn the same way, read brick by brick through an index of its records made\n"
    "once beside it (FILE.datavolume.brk.index; in $XDG_CACHE_HOME/brickvis or\n"
    "~/.cache/brickvis when its folder cannot be written); a selection pair cannot\n"
    "be drawn over it. An OME-Zarr store (a .ome.zarr folder or a Zarr group of one\n"
    "image) is drawn the same way from its levels, its values through its\n"
    "channel's window as convert reads them.\n"
    "\n"
    "  -o OUT.png       the picture to write\n"
    "  --size WxH       picture size in pixels (default 800x600), at most what the\n"
    "                   OpenGL pbuffer and viewport can be\n"
    "  --select RULE    threshold:LOW[:HIGH]  voxels whose value lies in LOW..HIGH\n"
    "                   box:X0,Y0,Z0,X1,Y1,Z1 voxels of a box (corners included)\n"
    "  --selection SEL  import the selection volume pair SEL.selectionvolume.brk\n"
    "                   after the data volume\n"
    "  --attach X,Y[,Z] attach the selection at this point (normalised device\n"
    "                   coordinates, X and Y from -1 to 1, Z the depth; without Z\n"
    "                   the depth at which the selection is shown now)\n"
    "  --drag DRAG      data|selection:rotate|translate|scale:X0,Y0:X1,Y1, a drag\n"
    "                   from X0,Y0 to X1,Y1 in normalised device coordinates;\n"
    "                   translate moves the attach point of an attached selection.\n"
    "                   Repeat for several drags, applied in order.\n"
    "  --turn DEGREES   turn the data volume after the drags about the picture's\n"
    "                   vertical axis through its centre, as a movie's turntable\n") +
    transferOptionsUsage() + figureOptionsUsage(true) + clipOptionUsage() + pagingOptionsUsage();

// What the command line asks of render: the picture and where it goes.
struct RenderArguments {
    DrawingRequest drawing;
    std::string output;
};

// Tries the shared drawing options first, then the paging options, and only then the command's
// own. Whether the volume and -o were given at all is left to runRender.
RenderArguments parseArguments(const std::vector<std::string>& args) {
    RenderArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (parseDrawingOption(args, i, parsed.drawing, kAllDrawingOptions)) continue;
        if (parsePagingOption(args, i, parsed.drawing)) continue;
        if (args[i] == "-o") {
            parsed.output = optionValue(args, i);
            // A name with the wrong ending is turned down while the arguments are read, before
            // time is spent on an import and a picture.
            requireOutputEnding("render", parsed.output, ".png", "PNG pictures");
        } else if (args[i].rfind("-", 0) == 0) {
            // Tested before the free arguments, so a mistyped option is reported as unknown and
            // not taken for the volume's name.
            unknownOption(args[i]);
        } else if (parsed.drawing.volume.empty()) {
            // The first free argument is the volume, be it a pair, a store or a synthetic: name; a
            // second one is an error.
            parsed.drawing.volume = args[i];
        } else {
            unexpectedArgument(args[i]);
        }
    }
    requireDrawableRequest(parsed.drawing);
    return parsed;
}

// The lengths the picture's labels show.
void printFigureLengths(Environment& environment, const DrawingRequest& drawing) {
    // Spares the lookup of the voxels when neither length was asked for.
    if (!drawing.figure.scaleBar && !drawing.figure.measure) return;
    const MeasuredVoxels voxels = requestVoxels(environment, drawing);
    const VoxelSpacing& spacing = voxels.spacing;
    // scaleBarFor may find no fitting bar for this scale and width; the line is then left out
    // without an error. The width is the requested one in pixels, as the bar's length depends on
    // how many pixels a unit covers.
    if (drawing.figure.scaleBar)
        if (const std::optional<ScaleBar> bar =
                scaleBarFor(pixelsPerUnit(environment, voxels, drawing.width), drawing.width))
            answers() << "scale bar: " << lengthText(bar->length, spacing) << "\n";
    if (drawing.figure.measure)
        answers() << "measured: " << lengthText(measuredLength(spacing, *drawing.figure.measure), spacing) << "\n";
}

// Works in a fixed order: arguments, context, session, drawing, file, printed lengths. The context
// is declared before the session and so outlives it, and the closing "wrote" line comes only after
// writePng has returned.
int runRender(const std::vector<std::string>& args) {
    const RenderArguments parsed = parseArguments(args);
    const DrawingRequest& drawing = parsed.drawing;
    // The request starts with empty names, so an empty one here means the argument was not given.
    if (drawing.volume.empty()) missingArgument("render", "FILE.datavolume.brk");
    if (parsed.output.empty()) missingArgument("render", "-o OUT.png");
    // A picture size the context cannot give is refused before the import.
    HeadlessContext context(drawing.width, drawing.height);
    HostSession session;
    const std::vector<unsigned char> pixels = drawPicture(session, drawing, context);
    // The size is taken from the context that the pixels were drawn in, so the row length matches
    // the buffer.
    writePng(parsed.output, context.width(), context.height(), pixels.data());
    // Needs the volume's scale and the view in the session's environment, so it cannot move ahead
    // of drawPicture.
    printFigureLengths(session.environment(), drawing);
    answers() << "wrote " << parsed.output << "\n";
    return 0;
}

const CommandRegistration registration({"render", "render a data volume with a selection and drags to a PNG",
                                        kUsage.c_str(), runRender, true});

}  // namespace
