#include <iostream>
#include <stdexcept>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/DragScript.h"
#include "cli/RenderOptions.h"
#include "cli/SelectionOption.h"
#include "drawing/SessionDrawing.h"
#include "plugins/HostSession.h"
#include "scene/Attachment.h"

namespace {

const std::string kUsage = std::string(
    "usage: brickvis render FILE.datavolume.brk -o OUT.png [--size WxH] [--select RULE]\n"
    "                       [--selection SEL.selectionvolume.brk] [--attach X,Y[,Z]]\n"
    "                       [--drag DRAG]... [--colormap NAME] [--window LOW:HIGH]\n"
    "                       [--opacity LOW:HIGH] [--mode composite|mip|iso:LEVEL]\n"
    "\n"
    "Imports the data volume through the data volume importer, makes a selection\n"
    "of it or imports one, applies scripted mouse drags through the two trackballs\n"
    "and renders one picture headless: the volume, the selection tinted in its own\n"
    "placement with the outline of where it lies in the data, the ring of the\n"
    "trackball dragged last and the arrow from where the selection was to where it\n"
    "is now.\n"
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
    "                   Repeat for several drags, applied in order.\n") +
    transferOptionsUsage();

struct RenderOptions {
    std::string input;
    std::string output;
    std::vector<std::uint32_t> size{800, 600};
    std::string select;     // a --select rule
    std::string selection;  // a selection volume pair to import
    std::vector<DragSpec> drags;
    bool attach = false;
    // The attach point; without a depth, the selection keeps its own.
    std::vector<float> attachPoint;
    TransferFunction transfer;
};

std::vector<float> parseAttachPoint(const std::string& text) {
    const std::size_t count = split(text, ',').size();
    if (count != 2 && count != 3)
        throw std::invalid_argument("bad --attach '" + text + "': expected X,Y or X,Y,Z");
    return parseNumbers("--attach", text, count);
}

RenderOptions parseOptions(const std::vector<std::string>& args) {
    RenderOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (parseTransferOption(args, i, options.transfer)) continue;
        if (args[i] == "-o") {
            options.output = optionValue(args, i);
            requireOutputEnding("render", options.output, ".png", "PNG pictures");
        } else if (args[i] == "--size") {
            options.size = parseSize("--size", optionValue(args, i), 2);
        } else if (args[i] == "--select") {
            options.select = optionValue(args, i);
            parseSelection(options.select);
        } else if (args[i] == "--selection") {
            options.selection = selectionPairOption(optionValue(args, i));
        } else if (args[i] == "--drag") {
            options.drags.push_back(parseDrag(optionValue(args, i)));
        } else if (args[i] == "--attach") {
            options.attach = true;
            options.attachPoint = parseAttachPoint(optionValue(args, i));
        } else if (args[i].rfind("-", 0) == 0) {
            unknownOption(args[i]);
        } else if (options.input.empty()) {
            options.input = args[i];
        } else {
            unexpectedArgument(args[i]);
        }
    }
    // Both would make the selection; the imported one would be lost at once.
    if (!options.select.empty() && !options.selection.empty())
        throw std::invalid_argument("--select and --selection both make the selection: give one");
    return options;
}

int runRender(const std::vector<std::string>& args) {
    const RenderOptions options = parseOptions(args);
    if (options.input.empty()) missingArgument("render", "FILE.datavolume.brk");
    if (options.output.empty()) missingArgument("render", "-o OUT.png");
    // A picture size the context cannot give is refused before the import.
    HeadlessContext context(options.size[0], options.size[1]);
    HostSession session;
    session.importVolumeToDraw(options.input);
    if (!options.selection.empty()) session.importVolume(options.selection);
    Environment& env = session.environment();
    if (!options.select.empty()) reportSelection(selectVoxels(env, parseSelection(options.select)));
    resizeView(session, options.size[0], options.size[1]);
    if (options.attach) attachSelectionAt(env, options.attachPoint);
    const Trackball active = playDrags(session, options.drags, options.attach ? Trackball::Selection : Trackball::Data);
    SceneRenderer scene(env);
    scene.setTransferFunction(options.transfer);
    writeFrame(scene, session, active, context, options.output);
    std::cout << "wrote " << options.output << "\n";
    return 0;
}

const CommandRegistration registration({"render", "render a data volume with a selection and drags to a PNG",
                                        kUsage.c_str(), runRender});

}  // namespace
