/*
 * Renders a data volume as a series of frames and writes them as an MP4, a GIF or a folder of
 * pictures. parseArguments gathers the request, and runMovie imports and prepares the volumes
 * once, then notes where they stand as a Placement. Each frame starts again from that placement
 * and plays its own share of the drags and the turn, worked out by frameRequest. The frames go to
 * a MovieOutput, which is finished only after the last one, so an exception on the way skips that
 * step.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/CommandConsole.h"
#include "cli/DrawingRequest.h"
#include "cli/Interrupt.h"
#include "drawing/SessionDrawing.h"
#include "hosting/HostSession.h"
#include "movie/MovieOutput.h"
#include "voxels/StageMeter.h"

namespace {

const std::string kUsage = std::string(
    "usage: brickvis movie FILE.datavolume.brk OUT.mp4|OUT.gif|OUTDIR --seconds S\n"
    "                      [--turn DEGREES] [--fps N] [--drag DRAG]... [--size WxH]\n"
    "                      [--select RULE]\n"
    "                      [--selection SEL.selectionvolume.brk] [--attach X,Y[,Z]]\n"
    "                      [--colormap NAME] [--window LOW:HIGH] [--opacity LOW:HIGH]\n"
    "                      [--mode MODE] [--clip CLIP]...\n"
    "\n"
    "Renders S seconds of frames, as render draws them: a turntable of the data\n"
    "volume (--turn, about the picture's vertical axis through the volume's centre,\n"
    "frame K of N turned by DEGREES * K / N, so that a whole turn loops; render\n"
    "--turn draws the same) and the drags spread over the frames (frame K of N\n"
    "shows them played up to K / (N - 1) of their way, the last frame all of them).\n"
    "OUT.mp4 is H.264 (an even width and height), OUT.gif a looping GIF of 216\n"
    "colours and 40 greys, any other name a new folder of PNGs frame-0001.png on,\n"
    "exactly render's pictures. The movie is written all or nothing: nothing is in\n"
    "place until the last frame is.\n"
    "\n"
    "  --seconds S      the movie's length\n"
    "  --turn DEGREES   how far the data volume turns over the movie (default 0)\n"
    "  --fps N          frames per second, 1 to 120 (default 25)\n"
    "  --drag DRAG      a drag as for render, spread over the frames with the others\n"
    "  --size, --select, --selection, --attach, --clip\n"
    "                   as for render\n") +
    transferOptionsUsage();

// The number is also written out in parseFps's message and in the usage text, which have to change
// with it.
constexpr int kMaxFps = 120;

struct MovieArguments {
    DrawingRequest drawing;
    std::string output;
    // Zero stands for "not given", which parseArguments can rely on because parsePositiveSeconds
    // refuses 0.
    double seconds = 0;
    float turnDegrees = 0;
    int fps = 25;
};

// Accepts the text only if strtod used all of it. The comparison is written as !(seconds > 0) so
// that "nan" fails as well, and isfinite turns away "inf" and numbers too large for a double.
double parsePositiveSeconds(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(seconds > 0) || !std::isfinite(seconds))
        throw std::invalid_argument("bad --seconds '" + text + "': expected a number of seconds above 0");
    return seconds;
}

// "25.5" is refused because strtol stops at the point. A number too large for a long comes back as
// the largest one and fails the upper limit, so the cast to int cannot lose anything.
int parseFps(const std::string& text) {
    char* end = nullptr;
    const long fps = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || fps < 1 || fps > kMaxFps)
        throw std::invalid_argument("bad --fps '" + text + "': expected a whole number from 1 to 120");
    return int(fps);
}

MovieArguments parseArguments(const std::vector<std::string>& args) {
    MovieArguments parsed;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // kTurnOption is left out of the set on purpose: --turn must reach its own branch below,
        // as the angle is the whole movie's and not that of one picture.
        if (parseDrawingOption(args, i, parsed.drawing,
                               kTransferOptions | kSizeOption | kSelectionOptions | kPlacementOptions | kClipOption))
            continue;
        if (args[i] == "--seconds") {
            parsed.seconds = parsePositiveSeconds(optionValue(args, i));
        } else if (args[i] == "--turn") {
            // The angle is read by the same parser as render's --turn, through a request that is
            // thrown away afterwards, so both commands accept the same values.
            DrawingRequest turn;
            std::vector<std::string> option = {"--turn", optionValue(args, i)};
            std::size_t at = 0;
            parseDrawingOption(option, at, turn, kTurnOption);
            parsed.turnDegrees = turn.turnDegrees;
        } else if (args[i] == "--fps") {
            parsed.fps = parseFps(optionValue(args, i));
        } else if (args[i].rfind("-", 0) == 0) {
            unknownOption(args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    requireFiles("movie", files, {"FILE.datavolume.brk", "OUT.mp4|OUT.gif|OUTDIR"});
    parsed.drawing.volume = files[0];
    parsed.output = files[1];
    if (parsed.seconds == 0) missingArgument("movie", "--seconds S");
    MovieFormat format;
    // The format is looked at only if movieFormatOf recognised the name; otherwise it has not been
    // given a value to rely on.
    if (movieFormatOf(parsed.output, format) && format == MovieFormat::Mp4 &&
        (parsed.drawing.width % 2 != 0 || parsed.drawing.height % 2 != 0))
        throw std::invalid_argument("an MP4 movie needs an even width and height, not --size " +
                                    std::to_string(parsed.drawing.width) + "x" +
                                    std::to_string(parsed.drawing.height));
    requireDrawableRequest(parsed.drawing);
    return parsed;
}

// Where the volumes stand, as the attach point, the drags and the turn change it.
struct Placement {
    // Held by value, so that moving the volumes for a frame leaves the starting placement as it
    // was. The order of the fields has to match the list in of().
    std::vector<Matrix> data;
    std::vector<Matrix> selection;
    bool attached = false;
    Vector attachPoint;

    static Placement of(const Environment& environment) {
        return {environment.dataVolumeMatrices, environment.selectionVolumeMatrices, environment.selectionAttached,
                environment.attachPoint};
    }
    void restore(Environment& environment) const {
        environment.dataVolumeMatrices = data;
        environment.selectionVolumeMatrices = selection;
        environment.selectionAttached = attached;
        environment.attachPoint = attachPoint;
    }
};

// The drags played up to the fraction of their way: the whole ones, then
// the one the fraction ends in up to where it ends.
std::vector<DragSpec> dragsUpTo(const std::vector<DragSpec>& drags, double fraction) {
    // With 3 drags and a fraction of 0.5 this is 1.5: the first drag is played whole, the second
    // half way, and the third not at all. At fraction 0 no drag is played.
    const double along = fraction * double(drags.size());
    std::vector<DragSpec> played;
    for (std::size_t i = 0; i < drags.size() && double(i) < along; ++i) {
        DragSpec drag = drags[i];
        const double part = std::min(1.0, along - double(i));
        // A complete drag keeps its end point untouched, so rounding cannot shift the last frame
        // away from what the full drags give.
        if (part < 1.0) drag.to = drag.from + (drag.to - drag.from) * float(part);
        played.push_back(drag);
    }
    return played;
}

// Frame k of n: the request with its drags up to k / (n - 1) and the turn's k / n.
DrawingRequest frameRequest(const MovieArguments& movie, std::size_t k, std::size_t n) {
    // The two motions are spread differently. With 4 frames and a turn of 360 degrees, the angles
    // are 0, 90, 180 and 270, and the drags stand at 0, 1/3, 2/3 and 1. A movie of one frame shows
    // the drags complete, which also avoids dividing by zero.
    DrawingRequest frame = movie.drawing;
    frame.drags = dragsUpTo(movie.drawing.drags, n > 1 ? double(k) / double(n - 1) : 1.0);
    frame.turnDegrees = float(double(movie.turnDegrees) * double(k) / double(n));
    return frame;
}

int runMovie(const std::vector<std::string>& args) {
    const MovieArguments movie = parseArguments(args);
    // Rounded to the nearest whole frame, and at least one: 2.5 seconds at 25 a second are 62.5
    // and become 63, while 0.01 seconds still give one frame.
    const std::size_t frames = std::size_t(std::max(1.0, std::round(movie.seconds * movie.fps)));
    // A picture size the context cannot give is refused before the import.
    HeadlessContext context(movie.drawing.width, movie.drawing.height);
    HostSession session;
    // The volumes, the selection and the camera once; each frame places the volumes anew from there.
    DrawingRequest still = movie.drawing;
    still.attach.reset();
    still.drags.clear();
    prepareDrawing(session, still);
    // Must be taken after prepareDrawing, which puts the volumes and the selection in the session,
    // and before the first frame moves them.
    const Placement start = Placement::of(session.environment());
    SceneRenderer scene(session.environment());
    scene.setTransferFunction(transferToDraw(movie.drawing, session.environment()));
    scene.setClipping(movie.drawing.clipping);
    const std::unique_ptr<MovieOutput> output = openMovieOutput(movie.output, context.width(), context.height(), movie.fps);
    {
        StageMeter meter("Rendering " + std::to_string(frames) + " frames", frames);
        for (std::size_t k = 0; k < frames; ++k) {
            throwIfSignalMarked();
            // Without this the drags and turns would pile up, since each frame's request counts
            // from the start and not from the frame before.
            start.restore(session.environment());
            const Trackball ring = placeVolumes(session, frameRequest(movie, k, frames));
            drawSession(scene, session, ring);
            output->addFrame(context.readPixels().data());
            meter.update(k + 1);
        }
    }
    // Catches a signal that came during the last frame, after the loop's own check, so that an
    // interrupted movie is not put in place.
    throwIfSignalMarked();
    output->finish();
    answers() << "wrote " << movie.output << " (" << frames << " frames)\n";
    return 0;
}

// Keeps a pointer into kUsage, which therefore has to be defined above: objects in one source file
// are initialised in the order they are written.
const CommandRegistration registration({"movie", "render a turntable or the drags of a data volume as a movie",
                                        kUsage.c_str(), runMovie, true});

}  // namespace
