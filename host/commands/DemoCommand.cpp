/*
 * Runs the whole chain of work once on made-up data: a phantom volume is exported, imported again,
 * partly selected, and then drawn after each of a series of drags. One session carries the state
 * throughout, so each step builds on the one before and the order in run cannot be changed freely.
 * The command function reads the folder and the drawing options, and hands them to a Demo that
 * lives for that single run. Existing output files are not checked for beforehand.
 */
#include <filesystem>
#include <iostream>

#include "brickfile/PairNames.h"
#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/DragScript.h"
#include "cli/DrawingRequest.h"
#include "drawing/SessionDrawing.h"
#include "hosting/HostSession.h"
#include "hosting/PluginCatalog.h"
#include "scene/Attachment.h"
#include "voxels/Phantom.h"
#include "voxels/Selection.h"

namespace {

// Voxels along each axis, so the phantom has 128 x 128 x 128 = 2,097,152 of them. The usage text
// states this size and the frame size in words, and has to be changed with them.
constexpr std::uint32_t kEdge = 128;
constexpr std::uint32_t kWidth = 800;
constexpr std::uint32_t kHeight = 600;

// The demo's own colour map; the window and opacity ramp are the data's
// defaults, as every command draws a volume.
TransferFunction demoTransfer() {
    TransferFunction transfer;
    transfer.colormap = "viridis";
    return transfer;
}

// A std::string rather than an array because the defaults of the transfer options are appended at
// start-up. It must stay above the registration, which takes its c_str(): objects in one source
// file are initialised from top to bottom.
const std::string kUsage = std::string(
    "usage: brickvis demo [DIR] [--colormap NAME] [--window LOW:HIGH]\n"
    "                     [--opacity LOW:HIGH] [--mode composite|mip|iso:LEVEL]\n"
    "\n"
    "The main job end to end, in DIR (default ./brickvis-demo): lists the plug-ins\n"
    "it loaded and writes their icons to DIR/icons, makes a synthetic\n"
    "128^3 data volume (a soft body with a skin, a dense ball, a ring and a rod),\n"
    "exports it through the data volume exporter, imports it back through the data\n"
    "volume importer, selects the dense ball and exports that selection through the\n"
    "selection volume exporter, then drags the selection out of the volume, turns\n"
    "the volume, attaches the selection and moves it to the screen point\n"
    "(-0.45, -0.4) and turns it there, writing one 800x600 PNG frame after each step.\n"
    "\n") + transferOptionsUsage(demoTransfer());

// The frames' drawing area and look; the volumes are the demo's own.
DrawingRequest demoDrawing() {
    // These values are the starting point; options on the command line then change the look in
    // place, while the frame size stays fixed.
    DrawingRequest drawing;
    drawing.width = kWidth;
    drawing.height = kHeight;
    drawing.transfer = demoTransfer();
    return drawing;
}

// Where the attached selection ends up, in normalised device coordinates.
const Vector kAttachTarget(-0.45f, -0.4f, 0.0f);

// Holds the session for the whole run, so the drags and attachment accumulate from frame to frame.
class Demo {
public:
    Demo(const std::filesystem::path& folder, const DrawingRequest& drawing) : folder_(folder), drawing_(drawing) {}

    void run() {
        // Creates missing parent folders too and accepts a folder that already exists.
        std::filesystem::create_directories(folder_);
        describePlugins(session_.libraries(), answers(), path("icons"));
        const std::string data = path(brickfile::DataPair::brickFileNamed("phantom"));
        loadField(session_.environment(), makePhantom(kEdge), Vector(1, 1, 1));
        session_.exportVolume(data);
        wrote(data);
        // Reads back the pair just written, so the selection and the frames are made from the
        // imported volume and not from the phantom in memory.
        session_.importVolume(data);
        answers() << "imported " << data << "\n";

        SelectionRule ball;
        // The threshold lies 0.1 under the ball's value, so voxels slightly below that value are
        // selected as well.
        ball.low = kPhantomBallValue - 0.1f;
        answers() << "selected " << selectVoxels(session_.environment(), ball) << " voxels of the dense ball\n";
        const std::string selection = path(brickfile::SelectionPair::brickFileNamed("phantom-ball"));
        // The same call as for the data volume; the file name decides which exporter takes it.
        session_.exportVolume(selection);
        wrote(selection);

        const Trackball ring = prepareDrawing(session_, drawing_);
        // Declared before the renderer on purpose of lifetime: locals are destroyed in reverse
        // order, so the context outlasts the renderer that draws with it.
        HeadlessContext context(drawing_.width, drawing_.height);
        SceneRenderer scene(session_.environment());
        scene.setTransferFunction(transferToDraw(drawing_, session_.environment()));
        frame(scene, context, ring, "frame-1-volume.png");

        // In these drags the second field is 1 where the ball is moved and 0 where it is turned.
        // This one moves the selection by 0.55 to the right and 0.45 up.
        playDrag(session_, {Trackball::Selection, 1, Vector(0, 0, 0), Vector(0.55f, 0.45f, 0)});
        frame(scene, context, Trackball::Selection, "frame-2-selection-moved.png");

        playDrag(session_, {Trackball::Data, 0, Vector(-0.3f, 0.1f, 0), Vector(0.2f, -0.05f, 0)});
        frame(scene, context, Trackball::Data, "frame-3-volume-turned.png");

        // Must precede the next line, which reads the attach point as the place where the drag
        // begins.
        setSelectionAttached(session_.environment(), true);
        const Vector start = session_.environment().attachPoint;
        // The end takes its z from the start, so the drag changes x and y only and ends at (-0.45,
        // -0.4).
        playDrag(session_, {Trackball::Selection, 1, start, Vector(kAttachTarget.x, kAttachTarget.y, start.z)});
        // Starts 0.15 to the left of the target and ends 0.25 to the right of it and 0.1 above, so
        // the stroke passes across the attached selection.
        playDrag(session_, {Trackball::Selection, 0, Vector(-0.6f, -0.4f, 0), Vector(-0.35f, -0.3f, 0)});
        frame(scene, context, Trackball::Selection, "frame-4-selection-attached.png");
    }

private:
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    void wrote(const std::string& brickFile) {
        answers() << "wrote " << brickFile << " and " << brickfile::headerFileName(brickFile) << "\n";
    }

    // The active trackball is passed in for each frame, so the picture shows the one that was
    // dragged last.
    void frame(SceneRenderer& scene, HeadlessContext& context, Trackball active, const char* name) {
        writeFrame(scene, session_, active, context, path(name));
        answers() << "wrote " << path(name) << "\n";
    }

    std::filesystem::path folder_;
    DrawingRequest drawing_;
    HostSession session_;
};

int runDemo(const std::vector<std::string>& args) {
    std::string folder = "brickvis-demo";
    // A separate flag is needed because folder already holds the default name and so cannot show
    // whether the user gave one.
    bool folderGiven = false;
    DrawingRequest drawing = demoDrawing();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Limited to the transfer options; others, such as one for the frame size, are left to be
        // refused below.
        if (parseDrawingOption(args, i, drawing, kTransferOptions)) continue;
        if (args[i].rfind("-", 0) == 0) unknownOption(args[i]);
        // A second folder name is refused instead of replacing the first.
        if (folderGiven) unexpectedArgument(args[i]);
        folder = args[i];
        folderGiven = true;
    }
    // The temporary Demo is destroyed at the end of this statement, and its session with it,
    // before the command returns.
    Demo(folder, drawing).run();
    return 0;
}

const CommandRegistration registration({"demo", "the main job end to end: volume, selection, drags, PNG frames",
                                        kUsage.c_str(), runDemo, true});

}  // namespace
