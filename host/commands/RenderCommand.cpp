#include <iostream>
#include <stdexcept>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/DragScript.h"
#include "cli/SelectionOption.h"
#include "plugins/HostSession.h"
#include "scene/Camera.h"
#include "scene/Frame.h"

using namespace brickvis;

namespace {

const char kUsage[] =
    "usage: brickvis render FILE.datavolume.brk -o OUT.png [--size WxH] [--select RULE]\n"
    "                       [--attach X,Y,Z] [--drag DRAG]...\n"
    "\n"
    "Imports the data volume through the data volume importer, makes a selection\n"
    "of it, applies scripted mouse drags through the two trackballs and renders one\n"
    "picture headless: the volume, the selection tinted in its own placement with\n"
    "the outline of where it lies in the data, the ring of the trackball dragged\n"
    "last and the arrow from where the selection was to where it is now.\n"
    "\n"
    "  -o OUT.png       the picture to write\n"
    "  --size WxH       picture size in pixels (default 800x600), at most what the\n"
    "                   OpenGL pbuffer and viewport can be\n"
    "  --select RULE    threshold:LOW[:HIGH]  voxels whose value lies in LOW..HIGH\n"
    "                   box:X0,Y0,Z0,X1,Y1,Z1 voxels of a box (corners included)\n"
    "  --attach X,Y,Z   attach the selection at this point (normalised device\n"
    "                   coordinates, X and Y from -1 to 1, Z the depth)\n"
    "  --drag DRAG      data|selection:rotate|translate|scale:X0,Y0:X1,Y1, a drag\n"
    "                   from X0,Y0 to X1,Y1 in normalised device coordinates;\n"
    "                   translate moves the attach point of an attached selection.\n"
    "                   Repeat for several drags, applied in order.\n";

struct RenderOptions {
    std::string input;
    std::string output;
    std::vector<std::uint32_t> size{800, 600};
    std::string selection;
    std::vector<DragSpec> drags;
    bool attach = false;
    Vector attachPoint;
};

RenderOptions parseOptions(const std::vector<std::string>& args) {
    RenderOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            options.output = optionValue(args, i);
        } else if (args[i] == "--size") {
            options.size = parseSize("--size", optionValue(args, i), 2);
        } else if (args[i] == "--select") {
            options.selection = optionValue(args, i);
            parseSelection(options.selection);
        } else if (args[i] == "--drag") {
            options.drags.push_back(parseDrag(optionValue(args, i)));
        } else if (args[i] == "--attach") {
            options.attach = true;
            options.attachPoint = parseVector("--attach", optionValue(args, i));
        } else if (args[i].rfind("-", 0) == 0) {
            throw std::invalid_argument("unknown option " + args[i]);
        } else if (options.input.empty()) {
            options.input = args[i];
        } else {
            throw std::invalid_argument("more than one input file: " + args[i]);
        }
    }
    return options;
}

int runRender(const std::vector<std::string>& args) {
    const RenderOptions options = parseOptions(args);
    if (options.input.empty() || options.output.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // A picture size the context cannot give is refused before the import.
    HeadlessContext context(options.size[0], options.size[1]);
    HostSession session;
    session.importVolumeToDraw(options.input);
    Environment& env = session.environment();
    if (!options.selection.empty())
        std::cout << "selected " << selectVoxels(env, parseSelection(options.selection)) << " voxels\n";
    resizeView(session, options.size[0], options.size[1]);
    if (options.attach) {
        env.selectionAttached = true;
        env.attachPoint = options.attachPoint;
    }
    Trackball active = options.attach ? Trackball::Selection : Trackball::Data;
    for (const DragSpec& drag : options.drags) {
        playDrag(session, drag);
        active = drag.trackball;
    }
    SceneRenderer scene(session);
    writeFrame(scene, context, active, options.output);
    std::cout << "wrote " << options.output << "\n";
    return 0;
}

const CommandRegistration registration({"render", "render a data volume with a selection and drags to a PNG",
                                        kUsage, runRender});

}  // namespace
