/*
 * Runs brickvis with wrong, contradictory or fruitless arguments and checks its standard error,
 * its exit status and what it leaves on disk. Most tests work in a MistakeFolder, whose
 * constructor prepares the inputs by running the program's own convert command. The tables of
 * mistakes are then run row by row in that one folder. The folder is listed once before the first
 * row and compared after each, so a file left behind by one row also fails the rows after it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "FileKinds.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// A folder holding cube.raw (writeCubeRaw), its pair cube.datavolume.brk,
// headless.datavolume.brk (a brick file without its header), notes.txt
// (a file no plug-in takes), an empty folder, and FIFOs where the header of
// pipe.datavolume.brk and the picture pipe.png would go.
struct MistakeFolder : ScratchFolder {
    // Builds the inputs in an order that matters: cube.raw must exist before convert runs, and
    // convert before its brick file is copied. Failures are thrown, because gtest's ASSERT macros
    // cannot be used in a constructor; the exception fails the test that wanted the folder.
    MistakeFolder() {
        // Opening a FIFO normally blocks until the other end is opened too, so a command that
        // opened one of these instead of checking it first could hang.
        for (const char* fifo : {"pipe.datavolume.xml", "pipe.png"})
            if (::mkfifo(file(fifo).c_str(), 0644) != 0) throw std::runtime_error("cannot make a FIFO");
        writeCubeRaw(path() / "cube.raw");
        // File names are relative, because the folder is passed along with the arguments. The
        // messages expected below can therefore show short names that do not depend on where the
        // scratch folder lies.
        const ProgramRun run =
            runBrickvis({"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"}, path());
        // Passes on the program's own error text, without which a broken convert would show only
        // as a missing file.
        if (run.status != 0) throw std::runtime_error("convert failed: " + run.err);
        // Copies the brick file alone. With no headless.datavolume.xml beside it, an import
        // accepts the name and then fails at the header.
        fs::copy_file(path() / "cube.datavolume.brk", path() / "headless.datavolume.brk");
        writeFile(path() / "notes.txt", "notes\n");
        fs::create_directory(path() / "empty");
    }
};

// Lists the names directly in the folder, without looking into subfolders or at contents. The set
// makes the comparison independent of the order in which the directory is walked.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct Mistake {
    // The arguments after the program name, with file names relative to the test's folder.
    std::vector<std::string> args;
    // The whole of standard error, line end included, so an extra line fails the row as well.
    std::string err;
    int status;
};

// Joins the arguments with spaces and without quoting, which is enough to recognise a row in a
// failure message.
std::string describe(const std::vector<std::string>& args) {
    std::string text = "brickvis";
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

}  // namespace

// One rule per mistake, whichever command makes it: a usage error is one
// line "brickvis: ..." and status 2; a failure of the work is one line
// (the plug-in's own when a plug-in failed) and status 1, all of standard
// error with --quiet. Nothing is written. (The viewer's failures of the work
// come after it has a display: HostView tests them.)
TEST(CommandLine, TheSameMistakeGetsTheSameMessageInEveryCommand) {
    const MistakeFolder folder;
    const std::string cube = "cube.datavolume.brk";
    const std::string raw = "cube.raw";
    const std::string out = "out.datavolume.brk";
    const std::vector<std::string> rawOptions = {"--size", "16x16x8", "--type", "u8"};
    // Takes the first list by value, so each row gets a list of its own and the shared options
    // stay unchanged. The options land behind the file names.
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Messages used by several rows stand here once, so that rows for different commands are held
    // to the same wording.
    const std::string unknown = "brickvis: unknown option --frobnicate\n";
    const std::string noImporter = "brickvis: no importer accepts notes.txt\n";
    const std::string missing = "brickvis: cannot read none.datavolume.brk: No such file or directory\n";
    // No "brickvis: " in front: this line comes from the plug-in and must not be followed by a
    // second one from the program.
    const std::string noHeader = "Cannot open header file: headless.datavolume.xml\n";
    const std::string missingSelection =
        "brickvis: cannot read none.selectionvolume.brk: No such file or directory\n";
    const std::string badColormap =
        "brickvis: bad --colormap 'bogus': expected grey, viridis, magma, inferno, plasma, cividis\n";
    const std::string badClipPlane =
        "brickvis: bad --clip 'plane:0,0,0,1': expected plane:NX,NY,NZ,D with a normal that is not 0\n";
    const std::string notASelection = "brickvis: --selection takes a FILE.selectionvolume.brk, not notes.txt\n";
    const std::string bothSelections = "brickvis: --select and --selection both make the selection: give one\n";
    // The argument names the brick file, but the FIFO sits where the header would go, so the
    // message names the header.
    const std::string pipeHeader =
        "Cannot create header file: pipe.datavolume.xml (it is a FIFO, not a regular file)\n";
    // Rows with status 2 come first; the failures of the work, with status 1, start at the missing
    // inputs. A file that exists but that no plug-in takes is a usage error, while a missing one
    // is a failure. The same option can have another form in another command: --size wants WxHxD
    // in convert and info, but WxH in render and view, and demo does not know it at all.
    const Mistake mistakes[] = {
        // An unknown option.
        {with({"convert", "--frobnicate", raw, out}, rawOptions), unknown, 2},
        {{"copy", "--frobnicate", cube, out}, unknown, 2},
        {{"demo", "--frobnicate"}, unknown, 2},
        {{"info", "--frobnicate", cube}, unknown, 2},
        {{"plugins", "--frobnicate"}, unknown, 2},
        {{"render", "--frobnicate", cube, "-o", "out.png"}, unknown, 2},
        {{"view", "--frobnicate", cube}, unknown, 2},
        // A drawing option the command does not take.
        {{"demo", "--size", "64x48"}, "brickvis: unknown option --size\n", 2},
        {{"demo", "--select", "threshold:0.5"}, "brickvis: unknown option --select\n", 2},
        // The placement options of render, refused by view as render refuses them.
        {{"view", cube, "--drag", "data:spin:0,0:0.5,0"},
         "brickvis: bad --drag button 'spin': expected rotate, translate or scale\n", 2},
        {{"render", cube, "-o", "out.png", "--drag", "data:spin:0,0:0.5,0"},
         "brickvis: bad --drag button 'spin': expected rotate, translate or scale\n", 2},
        {{"view", cube, "--attach", "0,0"},
         "brickvis: --attach attaches the selection: give --select or --selection as well\n", 2},
        // An option without its value.
        {{"convert", raw, out, "--size"}, "brickvis: --size needs a value\n", 2},
        {{"copy", cube, "out.selectionvolume.brk", "--select"}, "brickvis: --select needs a value\n", 2},
        {{"info", raw, "--type"}, "brickvis: --type needs a value\n", 2},
        {{"plugins", "--icons"}, "brickvis: --icons needs a value\n", 2},
        {{"render", cube, "-o"}, "brickvis: -o needs a value\n", 2},
        {{"view", cube, "--size"}, "brickvis: --size needs a value\n", 2},
        // A malformed value.
        {{"convert", raw, out, "--size", "16x16", "--type", "u8"},
         "brickvis: bad --size '16x16': expected WxHxD with whole numbers above 0\n", 2},
        {with({"convert", raw, out, "--scale", "1,a,1"}, rawOptions),
         "brickvis: bad --scale '1,a,1': expected 3 numbers separated by commas\n", 2},
        {{"copy", cube, "out.selectionvolume.brk", "--select", "threshold:x"},
         "brickvis: bad --select threshold 'x': expected a number\n", 2},
        {{"info", raw, "--size", "16x0x8", "--type", "u8"},
         "brickvis: bad --size '16x0x8': expected WxHxD with whole numbers above 0\n", 2},
        {{"render", cube, "-o", "out.png", "--size", "0x3"},
         "brickvis: bad --size '0x3': expected WxH with whole numbers above 0\n", 2},
        {{"render", cube, "-o", "out.png", "--select", "box:1,2"},
         "brickvis: bad --select box '1,2': expected 6 numbers separated by commas\n", 2},
        {{"view", cube, "--size", "64"}, "brickvis: bad --size '64': expected WxH with whole numbers above 0\n", 2},
        {{"demo", "--colormap", "bogus"}, badColormap, 2},
        {{"render", cube, "-o", "out.png", "--colormap", "bogus"}, badColormap, 2},
        {{"view", cube, "--colormap", "bogus"}, badColormap, 2},
        {{"view", cube, "--clip", "plane:0,0,0,1"}, badClipPlane, 2},
        {{"movie", cube, "out.gif", "--seconds", "1", "--clip", "plane:0,0,0,1"}, badClipPlane, 2},
        {{"render", cube, "-o", "out.png", "--selection", "notes.txt"}, notASelection, 2},
        {{"view", cube, "--selection", "notes.txt"}, notASelection, 2},
        // Two options that contradict each other.
        {{"render", cube, "-o", "out.png", "--select", "threshold:0.5", "--selection", "s.selectionvolume.brk"},
         bothSelections, 2},
        {{"view", cube, "--select", "threshold:0.5", "--selection", "s.selectionvolume.brk"}, bothSelections, 2},
        // Too few or too many files.
        {with({"convert", raw}, rawOptions), "brickvis: convert needs OUT.datavolume.brk\n", 2},
        {with({"convert", raw, out, "extra"}, rawOptions), "brickvis: unexpected argument extra\n", 2},
        {{"copy"}, "brickvis: copy needs IN OUT\n", 2},
        {{"copy", cube}, "brickvis: copy needs OUT\n", 2},
        {{"copy", cube, out, "extra"}, "brickvis: unexpected argument extra\n", 2},
        {{"demo", "one", "extra"}, "brickvis: unexpected argument extra\n", 2},
        {{"info"}, "brickvis: info needs FILE\n", 2},
        {{"info", cube, "extra"}, "brickvis: unexpected argument extra\n", 2},
        {{"plugins", "empty", "extra"}, "brickvis: unexpected argument extra\n", 2},
        {{"render", "-o", "out.png"}, "brickvis: render needs FILE.datavolume.brk\n", 2},
        {{"render", cube}, "brickvis: render needs -o OUT.png\n", 2},
        {{"render", cube, "extra", "-o", "out.png"}, "brickvis: unexpected argument extra\n", 2},
        {{"view"}, "brickvis: view needs FILE.datavolume.brk\n", 2},
        {{"view", cube, "extra"}, "brickvis: unexpected argument extra\n", 2},
        // A file no plug-in accepts, an output of the wrong kind.
        {{"copy", "notes.txt", out}, noImporter, 2},
        {{"info", "notes.txt"}, noImporter, 2},
        {{"render", "notes.txt", "-o", "out.png"}, noImporter, 2},
        {{"view", "notes.txt"}, noImporter, 2},
        {{"copy", cube, "out.txt"}, "brickvis: no exporter accepts out.txt\n", 2},
        {with({"convert", raw, "out.txt"}, rawOptions),
         "brickvis: convert writes data volumes only: the output must end in datavolume.brk, not out.txt\n", 2},
        {{"render", cube, "-o", "out.jpg"},
         "brickvis: render writes PNG pictures only: the output must end in .png, not out.jpg\n", 2},
        // A missing input.
        {with({"convert", "none.raw", out}, rawOptions),
         "brickvis: cannot read none.raw: No such file or directory\n", 1},
        {{"convert", "none.nrrd", out}, "brickvis: cannot read none.nrrd: No such file or directory\n", 1},
        {{"info", "none.nrrd"}, "brickvis: cannot read none.nrrd: No such file or directory\n", 1},
        {{"copy", "none.datavolume.brk", out}, missing, 1},
        {{"info", "none.datavolume.brk"}, missing, 1},
        {{"render", "none.datavolume.brk", "-o", "out.png"}, missing, 1},
        {{"render", cube, "-o", "out.png", "--selection", "none.selectionvolume.brk"}, missingSelection, 1},
        {{"plugins", "none"}, "brickvis: cannot read none: No such file or directory\n", 1},
        {{"plugins", "empty"}, "brickvis: no plug-ins in empty\n", 1},
        // An import that fails: the importer's line.
        {{"copy", "headless.datavolume.brk", out}, noHeader, 1},
        {{"info", "headless.datavolume.brk"}, noHeader, 1},
        {{"render", "headless.datavolume.brk", "-o", "out.png"}, noHeader, 1},
        // An export that fails: the exporter's line, or brickvis's for a picture.
        {{"copy", cube, "none/out.datavolume.brk"}, "Cannot create brick file: none/out.datavolume.brk (No such file or directory)\n", 1},
        {with({"convert", raw, "none/out.datavolume.brk"}, rawOptions),
         "Cannot create brick file: none/out.datavolume.brk (No such file or directory)\n", 1},
        {{"render", cube, "-o", "none/out.png", "--size", "32x32"},
         "brickvis: cannot write none/out.png: No such file or directory\n", 1},
        // An output whose name holds what is not ours to replace.
        {{"copy", cube, "pipe.datavolume.brk"}, pipeHeader, 1},
        {with({"convert", raw, "pipe.datavolume.brk"}, rawOptions), pipeHeader, 1},
        {{"render", cube, "-o", "pipe.png", "--size", "32x32"},
         "brickvis: cannot write pipe.png: it is a FIFO, not a regular file\n", 1},
    };
    // Taken after the constructor has made its files and before the first run, so anything new
    // comes from a row.
    const std::set<std::string> before = namesIn(folder.path());
    // The checks inside are EXPECTs, so one failing row does not hide the others.
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(describe(m.args));
        const ProgramRun run = runBrickvis(quietly(m.args), folder.path());
        EXPECT_EQ(run.err, m.err);
        EXPECT_EQ(run.status, m.status);
        // Standard output may hold other text in these rows; only a report of a written file is
        // ruled out.
        EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
        // Compares names only: it notices a file that was added or removed, not one whose content
        // changed.
        EXPECT_EQ(namesIn(folder.path()), before);
    }
}

// Values that are well formed but mean nothing are usage errors too, each
// one line and status 2 before anything is written: a flat or mirrored
// scale, an iso level that no w reaches, a selection rule the wrong way
// round, an attach point outside the picture or with nothing to attach, a
// selection pair to draw as the data, a selection of another size than the
// data, and a copy that would save an empty selection.
TEST(CommandLine, ValuesThatMeanNothingAreUsageErrors) {
    const MistakeFolder folder;
    // A second volume in a folder of its own, smaller than the cube's 16x16x8, for the row where
    // selection and data differ in size.
    const fs::path small = folder.path() / "small";
    fs::create_directory(small);
    // 8 * 8 * 8 = 512 bytes, one for each u8 voxel, which is what --size 8x8x8 asks for below.
    writeFile(small / "small.raw", std::string(8 * 8 * 8, '\x7f'));
    // The order counts: the small data pair has to exist before a selection can be copied from it.
    // The third command makes a selection pair of the cube, used as the file that cannot be drawn
    // as data. An ASSERT stops the test here, since rows below would otherwise fail for want of
    // these files.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "small/small.raw", "--size", "8x8x8", "--type", "u8",
                                   "small/small.datavolume.brk"},
          std::vector<std::string>{"copy", "small/small.datavolume.brk", "small/small.selectionvolume.brk", "--select",
                                   "threshold:0"},
          std::vector<std::string>{"copy", "cube.datavolume.brk", "cube.selectionvolume.brk", "--select",
                                   "threshold:0.5"}})
        ASSERT_EQ(runBrickvis(args, folder.path()).status, 0) << describe(args);
    const std::vector<std::string> rawOptions = {"--size", "16x16x8", "--type", "u8"};
    // Builds a complete convert command in which only the scale is wrong, so no other mistake can
    // be reported in its place.
    const auto convert = [&](const std::string& scale) {
        std::vector<std::string> args = {"convert", "cube.raw", "out.datavolume.brk", "--scale", scale};
        args.insert(args.end(), rawOptions.begin(), rawOptions.end());
        return args;
    };
    // Builds a complete render command and appends the options under test. Each row must be
    // refused before out.png comes into being.
    const auto render = [](std::vector<std::string> options) {
        std::vector<std::string> args = {"render", "cube.datavolume.brk", "-o", "out.png", "--size", "32x32"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    // This ending and the next begin with the quote that closes the rejected value: "bad --mode
    // 'iso:2" plus this gives the whole line.
    const std::string isoOutside = "': expected iso:LEVEL with LEVEL from 0 to 1\n";
    const std::string attachOutside = "': expected a point in the picture, each coordinate from -1 to 1\n";
    const std::string nothingToAttach =
        "brickvis: --attach attaches the selection: give --select or --selection as well\n";
    // The advice at the end repeats the file the user gave, now as the value of --selection.
    const std::string selectionPair =
        "brickvis: cannot draw cube.selectionvolume.brk: this is a selection pair: draw a data pair with --selection "
        "cube.selectionvolume.brk\n";
    // The whole rule is quoted here, since each number is fine and only their order is wrong. A
    // value that is not a number is quoted alone, as in "bad --select threshold 'x'" in the test
    // above.
    const std::string thresholdInverted =
        "brickvis: bad --select 'threshold:0.9:0.1': expected threshold:LOW:HIGH with LOW at most HIGH\n";
    // These values parse, so their messages state the permitted range and not just the form:
    // "1,a,1" is told to be 3 numbers, "0,1,1" to be 3 numbers above 0. The limits for --attach
    // hold for a third coordinate too, as "0,0,3" shows. The last row has no bad value at all:
    // without --select, a data pair cannot be copied to a selection name.
    const Mistake mistakes[] = {
        {convert("0,1,1"), "brickvis: bad --scale '0,1,1': expected 3 numbers above 0 separated by commas\n", 2},
        {convert("-1,1,1"), "brickvis: bad --scale '-1,1,1': expected 3 numbers above 0 separated by commas\n", 2},
        {render({"--mode", "iso:2"}), "brickvis: bad --mode 'iso:2" + isoOutside, 2},
        {render({"--mode", "iso:-1"}), "brickvis: bad --mode 'iso:-1" + isoOutside, 2},
        {{"view", "cube.datavolume.brk", "--mode", "iso:1.5"}, "brickvis: bad --mode 'iso:1.5" + isoOutside, 2},
        {{"demo", "out", "--mode", "iso:2"}, "brickvis: bad --mode 'iso:2" + isoOutside, 2},
        {render({"--select", "threshold:0.9:0.1"}), thresholdInverted, 2},
        {{"view", "cube.datavolume.brk", "--select", "threshold:0.9:0.1"}, thresholdInverted, 2},
        {{"copy", "cube.datavolume.brk", "out.selectionvolume.brk", "--select", "threshold:0.9:0.1"},
         thresholdInverted, 2},
        {render({"--select", "box:5,5,5,2,2,2"}),
         "brickvis: bad --select 'box:5,5,5,2,2,2': expected box:X0,Y0,Z0,X1,Y1,Z1 with X0, Y0, Z0 at most X1, Y1, "
         "Z1\n",
         2},
        {render({"--select", "threshold:0.5", "--attach", "1.5,0"}), "brickvis: bad --attach '1.5,0" + attachOutside,
         2},
        {render({"--select", "threshold:0.5", "--attach", "0,-2"}), "brickvis: bad --attach '0,-2" + attachOutside, 2},
        {render({"--select", "threshold:0.5", "--attach", "0,0,3"}), "brickvis: bad --attach '0,0,3" + attachOutside,
         2},
        {render({"--attach", "0,0"}), nothingToAttach, 2},
        {{"render", "cube.selectionvolume.brk", "-o", "out.png"}, selectionPair, 2},
        {{"view", "cube.selectionvolume.brk"}, selectionPair, 2},
        {render({"--selection", "small/small.selectionvolume.brk"}),
         "brickvis: the selection small/small.selectionvolume.brk is 8 x 8 x 8 voxels, the data cube.datavolume.brk "
         "16 x 16 x 8 voxels: a selection is drawn over data of its size\n",
         2},
        {{"copy", "cube.datavolume.brk", "out.selectionvolume.brk"},
         "brickvis: a data pair copies to a data pair: OUT must end in datavolume.brk, not out.selectionvolume.brk "
         "(--select RULE saves a selection of it)\n",
         2},
    };
    // Taken after the three preparing commands, whose outputs belong to the starting state.
    const std::set<std::string> before = namesIn(folder.path());
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(describe(m.args));
        // An empty DISPLAY names no X display. A view row that got as far as opening a window
        // would fail with another message, so the mistake has to be found before that.
        const ProgramRun run = runBrickvis(quietly(m.args), folder.path(), {"DISPLAY="});
        EXPECT_EQ(run.err, m.err);
        EXPECT_EQ(run.status, m.status);
        // Stricter than the test above: standard output must be empty, not merely free of a report
        // of a written file.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(namesIn(folder.path()), before);
    }
}

// An output that is an input, by the same name or through a link of either
// kind, would take the input away: it is refused before anything is read or
// written, whichever file of a pair it is.
TEST(CommandLine, AnOutputThatIsAnInputIsRefused) {
    const MistakeFolder folder;
    // The target of a symbolic link is resolved from the folder of the link, so the bare name is
    // enough.
    fs::create_symlink("cube.datavolume.brk", folder.path() / "alias.datavolume.brk");
    // Gives the cube's brick file a second name that is a header name. Copying to
    // hard.datavolume.brk would thus write its header over the input's bricks, although the two
    // arguments look unrelated.
    fs::create_hard_link(folder.path() / "cube.datavolume.brk", folder.path() / "hard.datavolume.xml");
    // The reverse case: the output's brick file is the input's header.
    fs::create_symlink("cube.datavolume.xml", folder.path() / "onheader.datavolume.brk");
    // Here the header of the output pair is the raw input, which shows that convert has to check
    // both files it writes.
    fs::create_symlink("cube.raw", folder.path() / "onraw.datavolume.xml");
    const std::vector<std::string> rawOptions = {"--size", "16x16x8", "--type", "u8"};
    // Unlike the helper of the same name above, this one takes the input and the output, as the
    // files are what varies here.
    const auto convert = [&](const std::string& in, const std::string& out) {
        std::vector<std::string> args = {"convert", in, out};
        args.insert(args.end(), rawOptions.begin(), rawOptions.end());
        return args;
    };
    // Takes the two files that coincide, which need not be the arguments: for the output
    // onraw.datavolume.brk the message names onraw.datavolume.xml. Each file appears under the
    // name by which its own side reaches it, so a link is not replaced by its target.
    const auto sameFile = [](const std::string& output, const std::string& input) {
        return "brickvis: the output " + output + " is the input " + input + " (the same file)\n";
    };
    // Links are tried on both sides: the alias is the output in one row and the input in the next.
    // The status is 1, as for a failure of the work, although nothing has been read yet.
    const Mistake mistakes[] = {
        {convert("cube.datavolume.brk", "cube.datavolume.brk"),
         sameFile("cube.datavolume.brk", "cube.datavolume.brk"), 1},
        {convert("cube.raw", "onraw.datavolume.brk"), sameFile("onraw.datavolume.xml", "cube.raw"), 1},
        {{"copy", "cube.datavolume.brk", "cube.datavolume.brk"},
         sameFile("cube.datavolume.brk", "cube.datavolume.brk"), 1},
        {{"copy", "cube.datavolume.brk", "alias.datavolume.brk"},
         sameFile("alias.datavolume.brk", "cube.datavolume.brk"), 1},
        {{"copy", "alias.datavolume.brk", "cube.datavolume.brk"},
         sameFile("cube.datavolume.brk", "alias.datavolume.brk"), 1},
        {{"copy", "cube.datavolume.brk", "hard.datavolume.brk"},
         sameFile("hard.datavolume.xml", "cube.datavolume.brk"), 1},
        {{"copy", "cube.datavolume.brk", "onheader.datavolume.brk"},
         sameFile("onheader.datavolume.brk", "cube.datavolume.xml"), 1},
    };
    // A list of names would not be enough here, because an input that had been overwritten would
    // still have its name.
    const auto before = entriesIn(folder.path());
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(describe(m.args));
        // Run without quietly, so the empty standard output shows that no progress was reported
        // before the refusal.
        const ProgramRun run = runBrickvis(m.args, folder.path());
        EXPECT_EQ(run.err, m.err);
        EXPECT_EQ(run.status, m.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entriesIn(folder.path()), before);
    }
}

TEST(CommandLine, UsageErrorsOutsideACommand) {
    // A plain scratch folder is enough, because no command gets as far as looking for a file.
    const ScratchFolder folder;
    const ProgramRun unknown = runBrickvis({"paint"}, folder.path());
    EXPECT_EQ(unknown.err, "brickvis: unknown command 'paint': 'brickvis --help' lists the commands\n");
    EXPECT_EQ(unknown.status, 2);
    // Calling the program without arguments is an error, unlike --help, although both print the
    // same text.
    const ProgramRun none = runBrickvis({}, folder.path());
    EXPECT_EQ(none.status, 2);
    // The expected text comes from a second run with --help, so the overview can be reworded
    // without touching this test. Only the stream differs: standard error here, standard output
    // there.
    EXPECT_EQ(none.err, runBrickvis({"--help"}, folder.path()).out) << "no command: the overview, on stderr";
}

TEST(CommandLine, VersionIsTheProjects) {
    const ScratchFolder folder;
    const ProgramRun run = runBrickvis({"--version"}, folder.path());
    EXPECT_EQ(run.status, 0);
    // BRICKVIS_VERSION has to be defined for this file when it is compiled. The std::string on the
    // left makes the plus signs join text, as two C strings cannot be added.
    EXPECT_EQ(run.out, std::string("brickvis ") + BRICKVIS_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

// A selection rule that selects nothing in this volume is a warning, not a
// failure; the command does its work.
TEST(CommandLine, AnEmptySelectionIsAWarning) {
    const MistakeFolder folder;
    // The same line for each rule that finds nothing, whatever kind of rule it is and whichever
    // command runs it.
    const std::string warning = "brickvis: warning: selected 0 voxels\n";
    const struct {
        // Both corners of a box belong to it: 2,2,2 to 3,3,3 is 2 * 2 * 2 = 8 voxels. The empty
        // rules fail in three ways: a threshold above the values, a band between them, and a box
        // outside the 16x16x8 volume. A threshold of 2 is thus only a warning, while an iso level
        // of 2 is a usage error.
        const char* rule;
        std::string err;
        std::string selected;  // the line on standard output
    } rules[] = {
        {"threshold:0.5", "", "selected 64 voxels\n"},
        {"box:2,2,2,3,3,3", "", "selected 8 voxels\n"},
        {"threshold:2", warning, ""},
        {"threshold:0.2:0.3", warning, ""},
        {"box:100,100,100,200,200,200", warning, ""},
    };
    for (const auto& r : rules) {
        // Each rule is tried with a command that draws the selection and with one that saves it.
        // The folder is shared, so later rules meet the outputs of earlier ones and must be able
        // to replace them.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"render", "cube.datavolume.brk", "-o", "out.png", "--size", "32x32"},
              std::vector<std::string>{"copy", "cube.datavolume.brk", "out.selectionvolume.brk"}}) {
            // The list in the loop is const, so the rule is added to a copy.
            std::vector<std::string> selecting = args;
            selecting.insert(selecting.end(), {"--select", r.rule});
            SCOPED_TRACE(describe(selecting));
            const ProgramRun run = runBrickvis(quietly(selecting), folder.path());
            // The status is 0 for the empty rules too: a warning does not make the run a failure.
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, r.err);
            // Gathers the lines that begin with "selected" and passes over other output. For the
            // empty rules the result must stay empty, so the count appears either in the warning
            // or on standard output, not in both.
            std::string selected;
            std::istringstream lines(run.out);
            // Searching backwards from position 0 can match only at the start of the line. getline
            // removes the line end, so it is put back for the comparison.
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("selected", 0) == 0) selected += line + "\n";
            EXPECT_EQ(selected, r.selected);
        }
    }
}
