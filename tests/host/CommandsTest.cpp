/*
 * Runs the brickvis program as a user would and checks its exit status, its two output streams and
 * the files it leaves. Each test makes its own scratch folder and hands it to runBrickvis with
 * every call, so file names stay relative and the expected messages can be compared word for word.
 * Tests that convert or draw first write the raw cube there, because the later commands read what
 * the earlier ones left. A step that the rest of a test depends on uses ASSERT, which ends the
 * test; independent checks use EXPECT and carry on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ProgramRun.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(HostCommands, EveryCommandHasHelp) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    // A command is checked only if it is named here and in the second list below, so a new one has
    // to be added to both.
    for (const char* command : {"convert", "copy", "demo", "info", "plugins", "render", "view"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = runBrickvis({command, "--help"}, folder);
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test: for copy, the output must begin with "usage: brickvis copy".
        EXPECT_EQ(run.out.rfind(std::string("usage: brickvis ") + command, 0), 0u) << run.out;
        // The newline and two spaces tie the match to the start of an option's own line; a mention
        // of --verbatim in the middle of a sentence would not satisfy it.
        EXPECT_NE(run.out.find("\n  --verbatim "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n  --quiet "), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const ProgramRun overview = runBrickvis({"--help"}, folder);
    EXPECT_EQ(overview.status, 0);
    // The space after the name keeps a longer word that merely begins with it from matching.
    for (const char* command : {"convert", "copy", "demo", "info", "plugins", "render", "view"})
        EXPECT_NE(overview.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    for (const char* mentioned : {"brickvis --version", "--verbatim", "--quiet", "Exit status"})
        EXPECT_NE(overview.out.find(mentioned), std::string::npos) << mentioned;
}

TEST(HostCommands, ConvertWritesADataVolumePair) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    const ProgramRun run = runBrickvis(
        {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "--scale", "1,1,2", "cube.datavolume.brk"}, folder);
    // Must hold before the files are looked at: fs::file_size throws when the file is missing,
    // which would hide the program's own error text.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "window: 0 .. 255 (the data's range)\nwrote cube.datavolume.brk and cube.datavolume.xml\n");
    // Standard error is captured here rather than shown on a terminal, so the progress line ends
    // in a newline instead of a carriage return.
    EXPECT_EQ(run.err, "Saving file: cube.datavolume.brk ... \nVolume dimensions: (16,16,8)\n  0 %\n"
                       "Success saving file.\n\n");
    // One brick holds the cube and its gradient; the three other bricks are empty and skipped.
    EXPECT_EQ(fs::file_size(folder / "cube.datavolume.brk"), 8204u);
    // The z scale of 2 comes from --scale 1,1,2, while the size stays the voxel counts given to
    // --size.
    EXPECT_EQ(readFile(folder / "cube.datavolume.xml"),
              "<volume>\n"
              "\t<blocks>1</blocks>\n"
              "\t<filename>cube.datavolume.brk</filename>\n"
              "\t<scale x='1' y='1' z='2'/>\n"
              "\t<size x='16' y='16' z='8'/>\n"
              "</volume>\n");
}

// Failures exit with 1, usage errors (bad options, unknown commands) with 2;
// each says so in one line, a plug-in's own when the plug-in failed: with
// --quiet, that line is all of standard error.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    int status;
};

TEST(HostCommands, FailuresGoToStandardErrorWithTheirStatus) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    // The temporary stream is closed at the end of the statement, so all 7 bytes are on disk
    // before a command reads the file.
    std::ofstream(folder / "short.raw", std::ios::binary) << "0123456";
    // The render cases with a bad picture path, drag or selection need a valid volume, so that the
    // argument under test is the only thing wrong.
    ASSERT_EQ(runBrickvis({"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"}, folder)
                  .status,
              0);
    // Only the brick file is copied, not its .xml, which gives the missing header case its input.
    fs::copy_file(folder / "cube.datavolume.brk", folder / "headless.datavolume.brk");
    std::ofstream(folder / "empty.datavolume.brk").flush();
    // The header parses but names no size, so the volume counts as 0 x 0 x 0 voxels.
    std::ofstream(folder / "empty.datavolume.xml") << "<volume/>\n";
    const std::vector<std::string> convert = {"convert", "cube.raw", "--type", "u8", "--size", "16x16x8"};
    // Takes args by value, so appending an output name leaves the shared convert list unchanged
    // for the next case.
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Expected texts carry worked numbers: 2x2x2 u8 voxels take 8 bytes against the 7 in
    // short.raw. The largest size is about 2^96 voxels of 4 bytes, near 2^98 bytes, so a plain
    // 64-bit product would wrap around instead of being reported.
    const FailureCase cases[] = {
        {"raw file of the wrong length",
         {"convert", "short.raw", "--size", "2x2x2", "--type", "u8", "out.datavolume.brk"},
         "brickvis: short.raw is 7 bytes long, but 2x2x2 u8 voxels take 8 bytes\n", 1},
        {"missing raw file",
         {"convert", "none.raw", "--size", "2x2x2", "--type", "u8", "out.datavolume.brk"},
         "brickvis: cannot read none.raw: No such file or directory\n", 1},
        {"folder as the raw file",
         {"convert", ".", "--size", "2x2x2", "--type", "u8", "out.datavolume.brk"},
         "brickvis: . is a folder, not a raw voxel file\n", 1},
        {"device as the raw file",
         {"convert", "/dev/null", "--size", "2x2x2", "--type", "u8", "out.datavolume.brk"},
         "brickvis: /dev/null is not a regular file\n", 1},
        {"size beyond any file",
         {"convert", "short.raw", "--size", "4294967295x4294967295x4294967295", "--type", "f32", "out.datavolume.brk"},
         "brickvis: 4294967295x4294967295x4294967295 f32 voxels take more than 2^64 bytes, more than any file can "
         "hold\n",
         1},
        {"unknown type",
         {"convert", "cube.raw", "--size", "16x16x8", "--type", "s8", "out.datavolume.brk"},
         "brickvis: unknown voxel type 's8': expected u8, i8, u16, i16, u32, i32, f32 or f64\n", 2},
        {"bad size",
         {"convert", "cube.raw", "--size", "16x16", "--type", "u8", "out.datavolume.brk"},
         "brickvis: bad --size '16x16': expected WxHxD with whole numbers above 0\n", 2},
        {"unwritable output folder", with(convert, {"no/such/folder/out.datavolume.brk"}),
         "Cannot create brick file: no/such/folder/out.datavolume.brk (No such file or directory)\n", 1},
        {"selection volume output", with(convert, {"out.selectionvolume.brk"}),
         "brickvis: convert writes data volumes only: the output must end in datavolume.brk, not "
         "out.selectionvolume.brk\n",
         2},
        {"output that is no volume", with(convert, {"out.brk"}),
         "brickvis: convert writes data volumes only: the output must end in datavolume.brk, not out.brk\n", 2},
        {"missing header", {"render", "headless.datavolume.brk", "-o", "out.png"},
         "Cannot open header file: headless.datavolume.xml\n", 1},
        {"missing volume", {"render", "none.datavolume.brk", "-o", "out.png"},
         "brickvis: cannot read none.datavolume.brk: No such file or directory\n", 1},
        {"volume without voxels", {"render", "empty.datavolume.brk", "-o", "out.png"},
         "brickvis: cannot draw empty.datavolume.brk: its volume is 0 x 0 x 0 voxels, none along some axis\n", 1},
        {"unwritable picture", {"render", "cube.datavolume.brk", "-o", "no/such/folder/out.png", "--size", "32x32"},
         "brickvis: cannot write no/such/folder/out.png: No such file or directory\n", 1},
        {"bad drag", {"render", "cube.datavolume.brk", "-o", "out.png", "--drag", "data:spin:0,0:1,1"},
         "brickvis: bad --drag button 'spin': expected rotate, translate or scale\n", 2},
        {"bad selection", {"render", "cube.datavolume.brk", "-o", "out.png", "--select", "ball:3"},
         "brickvis: bad --select 'ball:3': expected threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1\n", 2},
        {"unknown command", {"paint"}, "brickvis: unknown command 'paint': 'brickvis --help' lists the commands\n", 2},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runBrickvis(quietly(c.args), folder);
        EXPECT_EQ(run.status, c.status);
        // Compares the whole stream, so an extra line fails the case as surely as a wrong one.
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(linesStarting(run.out, "wrote"), "");
    }
    // Checked once after the loop, since all cases share the folder: a file left by any of them is
    // still there, though the failure won't tell which case wrote it.
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    for (const char* name : {"out.datavolume.brk", "out.datavolume.xml", "out.selectionvolume.brk"})
        EXPECT_FALSE(fs::exists(folder / name)) << name;
}

TEST(HostCommands, RenderDrawsTheScriptedScene) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    ASSERT_EQ(runBrickvis({"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", "cube.datavolume.brk"}, folder)
                  .status,
              0);
    // The two drags act on different targets, data and selection, so --drag has to be accepted
    // more than once in a run.
    const ProgramRun run = runBrickvis({"render", "cube.datavolume.brk", "-o", "cube.png", "--size", "160x120",
                                        "--select", "box:2,2,2,5,5,5", "--drag", "data:rotate:0,0:0.2,0.1",
                                        "--drag", "selection:translate:0,0:0.3,0.3"},
                                       folder);
    ASSERT_EQ(run.status, 0) << run.err;
    // Both corners of the box belong to it: 2 to 5 is 4 voxels along each axis, and 4 x 4 x 4 =
    // 64.
    EXPECT_EQ(linesStarting(run.out, "selected"), "selected 64 voxels\n");
    EXPECT_EQ(linesStarting(run.out, "wrote"), "wrote cube.png\n");
    const Picture picture = readPicture(folder / "cube.png");
    // Only the picture's dimensions are compared with --size, not its pixels, so a change in how
    // the scene looks passes here.
    EXPECT_EQ(picture.width, 160u);
    EXPECT_EQ(picture.height, 120u);
}
