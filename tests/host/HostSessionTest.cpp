/*
 * Checks the host's code from voxel fields up to whole sessions. The first tests build a scalar
 * field with fieldOf, pass it to loadField, and read the results back from the environment's
 * current data and selection volumes. Two parser tests and a plug-in folder test need no
 * environment. The rest share a fixture whose session has a sized view and a loaded cube, and they
 * import, export, select or drag on that session. Order matters in them: a selection is made
 * before it is dragged or attached, and files are written before they are read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "cli/Arguments.h"
#include "cli/DragScript.h"
#include "cli/SelectionOption.h"
#include "drawing/SessionDrawing.h"
#include "hosting/HostSession.h"
#include "scene/Attachment.h"
#include "voxels/Selection.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

// A field of w x h x d voxels whose value is f(x, y, z).
template <typename F>
ScalarField fieldOf(std::uint32_t w, std::uint32_t h, std::uint32_t d, F f) {
    // The position in values comes from field.index, so the order of these loops affects nothing
    // but the order in which f is called.
    ScalarField field(w, h, d);
    for (std::uint32_t z = 0; z < d; ++z)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) field.values[field.index(x, y, z)] = f(x, y, z);
    return field;
}

// Counts bricks by address: a block without content points at the one shared emptyBrick object, so
// comparing addresses is enough and no cells are read. The comparison adds 0 or 1.
std::size_t storedBricks(const DataVolume& volume) {
    std::size_t stored = 0;
    volume.forEachBlock([&](std::uint32_t, std::uint32_t, std::uint32_t, const DataBrick& brick) {
        stored += &brick != &DataBrick::emptyBrick();
    });
    return stored;
}

}  // namespace

// The cells a loaded field holds: its values and their unit gradients.
TEST(HostDataCells, HoldTheUnitGradientAndTheValue) {
    TestEnvironment environment;
    // Asks the environment for its volume on each call, so the same lambda reads the new data
    // after another loadField. It takes voxel coordinates and returns a copy of the cell.
    const auto cellAt = [&environment](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return environment.currentDataVolume().brickAt(x, y, z)->cells[brickvis::brickCellIndex(x, y, z)];
    };
    // Value 2x along x: the gradient is +x everywhere, one-sided at both ends.
    loadField(environment, fieldOf(4, 3, 1, [](std::uint32_t x, std::uint32_t, std::uint32_t) { return 2.0f * x; }),
              Vector(1, 1, 1));
    // Covers both ends, 0 and 3, and an inner voxel; at x = 3 the cell is (1, 0, 0, 6). Exact
    // comparison works because a gradient along one axis normalises to exactly 1.
    for (std::uint32_t x : {0u, 1u, 3u}) EXPECT_EQ(cellAt(x, 1, 0), (DataCell{1, 0, 0, 2.0f * x}));
    // A diagonal ramp gives a unit diagonal; a flat field a zero gradient.
    loadField(environment, fieldOf(3, 3, 3, [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return float(x + y); }),
              Vector(1, 1, 1));
    const DataCell cell = cellAt(1, 1, 1);
    // The raw gradient (1, 1, 0) has length sqrt(2), so each of x and y becomes 1 / sqrt(2) =
    // sqrt(0.5), about 0.7071. Rounding calls for a tolerance here.
    EXPECT_NEAR(cell.x, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(cell.y, std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(cell.z, 0.0f);
    loadField(environment, fieldOf(2, 2, 2, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0.5f; }),
              Vector(1, 1, 1));
    // A gradient of length zero has to stay zero: dividing by its length would give NaN, which
    // equals nothing and would fail this comparison.
    EXPECT_EQ(cellAt(1, 0, 1), (DataCell{0, 0, 0, 0.5f}));
}

TEST(HostLoadField, StoresOnlyBricksWithNonEmptyCells) {
    TestEnvironment environment;
    // 20 x 16 x 8 voxels: blocks 3 x 2 x 1; one bright voxel in block (2, 1, 0).
    // Its neighbours carry a gradient, so block (1, 1, 0) is stored too.
    const ScalarField field = fieldOf(20, 16, 8, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return x == 16 && y == 10 && z == 3 ? 1.0f : 0.0f;
    });
    loadField(environment, field, Vector(1, 1, 2));
    const DataVolume& volume = environment.currentDataVolume();
    // With blocks of 8 voxels, the bright voxel's neighbours in y (9 and 11) and z (2 and 4) stay
    // inside its own block. Just x = 15 falls into another one, which makes two.
    EXPECT_EQ(storedBricks(volume), 2u);
    EXPECT_EQ(volume.brickAt(16, 10, 3)->cells[brickvis::brickCellIndex(16, 10, 3)].w, 1.0f);
    EXPECT_EQ(volume.scale, Vector(1, 1, 2));
    EXPECT_EQ(environment.currentSelectionVolume().scale, Vector(1, 1, 2));
    // The selection volume takes the field's own width, not the 24 voxels its three blocks could
    // hold.
    EXPECT_EQ(environment.currentSelectionVolume().width(), 20u);
}

TEST(HostSelection, ByThresholdAndByBox) {
    TestEnvironment environment;
    const ScalarField field =
        fieldOf(10, 10, 10, [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x / 10.0f; });
    loadField(environment, field, Vector(1, 1, 1));
    // A rule, the number of voxels it selects in the 10 x 10 x 10 ramp, and the lowest corner of
    // those voxels. Each x slice holds 100 voxels, so x = 8 and 9 give 200. Box corners are
    // inclusive: x 1 to 2, y 2 to 2 and z 3 to 9 give 2 * 1 * 7 = 14.
    struct Case {
        const char* rule;
        std::size_t voxels;
        Vector occupiedMin;
    } cases[] = {
        {"threshold:0.75", 200, Vector(8, 0, 0)},  // x = 8, 9
        {"threshold:0.25:0.35", 100, Vector(3, 0, 0)},
        {"box:1,2,3,2,2,9", 14, Vector(1, 2, 3)},
    };
    // The cases share one environment, so each selection has to replace the one before it;
    // leftovers of the first rule would show up in the brick check of the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(selectVoxels(environment, parseSelection(c.rule)), c.voxels);
        const SelectionVolume& selection = environment.currentSelectionVolume();
        // Voxel (9, 9, 9) lies in the last brick, which covers 8 to 9 on each axis. The first rule
        // alone selects voxels there; the box reaches z = 9 but stays at low x and y. The
        // right-hand side is true for the two rules that must leave this brick empty.
        EXPECT_EQ(selection.brickAt(9, 9, 9).get() == &SelectionBrick::emptyBrick(), c.rule[0] == 'b' || c.voxels == 100);
        EXPECT_EQ(selection.octree().root().maximum, 1.0f);
        EXPECT_EQ(selection.occupiedBox().min, c.occupiedMin);
    }
}

TEST(HostArguments, RejectMalformedValues) {
    EXPECT_EQ(parseSize("--size", "64x32x8", 3), (std::vector<std::uint32_t>{64, 32, 8}));
    EXPECT_EQ(parseNumbers("--scale", "1,0.5,-2", 3), (std::vector<float>{1, 0.5f, -2}));
    // In order: too few parts, a zero, a trailing separator, letters, a negative number, a number
    // beyond 32 bits, and a space inside.
    for (const char* size : {"64x32", "0x4x4", "4x4x", "axbxc", "4x4x-1", "4x4x99999999999", "4 x4x4"}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(parseSize("--size", size, 3), std::invalid_argument);
    }
    // Too few, too many, an empty part, a letter, and infinity, which is refused although it is a
    // valid float spelling. Negative values are fine, as the -2 above shows.
    for (const char* numbers : {"1,2", "1,2,3,4", "1,,3", "1,x,3", "1,2,inf"}) {
        SCOPED_TRACE(numbers);
        EXPECT_THROW(parseNumbers("--scale", numbers, 3), std::invalid_argument);
    }
    for (const char* rule : {"threshold", "threshold:a", "box:1,2,3", "sphere:1"}) {
        SCOPED_TRACE(rule);
        EXPECT_THROW(parseSelection(rule), std::invalid_argument);
    }
    // The loop above already requires this size to throw, so this block checks just the wording,
    // which must quote both the option and the value.
    try {
        parseSize("--size", "0x4x4", 3);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad --size '0x4x4': expected WxHxD with whole numbers above 0");
    }
}

TEST(HostArguments, DragsNameATrackballAButtonAndTwoPoints) {
    const DragSpec drag = parseDrag("selection:scale:0.5,-0.25:1,0");
    EXPECT_EQ(drag.trackball, Trackball::Selection);
    // A button can be given by name or by number: "scale" yields 2 here, and "1" is taken as it
    // stands below.
    EXPECT_EQ(drag.button, 2);
    EXPECT_EQ(drag.from, Vector(0.5f, -0.25f, 0));
    EXPECT_EQ(drag.to, Vector(1, 0, 0));
    EXPECT_EQ(parseDrag("data:1:0,0:1,1").button, 1);
    // Empty text, a missing end point, an unknown trackball, an unknown button, a point with one
    // coordinate, and a point too many.
    for (const char* text : {"", "data:rotate:0,0", "volume:rotate:0,0:1,1", "data:spin:0,0:1,1",
                             "data:rotate:0,0:1", "data:rotate:0,0:1,1:2,2"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseDrag(text), std::invalid_argument);
    }
}

// No build path is compiled into the host: a test, two folders below the
// build, finds the build's plug-ins from where its executable lies.
TEST(HostPluginFolder, IsFoundFromWhereTheRunningProgramLies) {
    // On Linux this link leads to the running executable. The first parent_path drops the
    // program's name, the next two climb the two folders up to the build.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    // equivalent compares what the paths lead to, so a different spelling of the same folder
    // passes.
    EXPECT_TRUE(fs::equivalent(defaultPluginFolder(), build / "plugins")) << defaultPluginFolder();
}

// GoogleTest constructs a new fixture for each test, so changes to the session or the scratch
// folder do not carry over to the next one.
class HostSessionTest : public ::testing::Test {
protected:
    HostSessionTest() {
        resizeView(session, 800, 600);
        // A 16^3 cube with a bright 6^3 block off the centre.
        loadField(session.environment(),
                  fieldOf(16, 16, 16,
                          [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
                              // The block has a different range on each axis and is centred at (5,
                              // 7, 9), while the cube's centre is (8, 8, 8).
                              return x >= 2 && x < 8 && y >= 4 && y < 10 && z >= 6 && z < 12 ? 0.8f : 0.0f;
                          }),
                  Vector(1, 1, 1));
    }

    HostSession session;
    const ScratchFolder scratch;
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path& folder = scratch.path();
};

TEST_F(HostSessionTest, ExportThenImportRestoresTheVolume) {
    Environment& env = session.environment();
    // A copy rather than a reference, because the session's own volume is cleared and loaded again
    // below.
    const DataVolume before = env.currentDataVolume();
    const std::string file = (folder / "cube.datavolume.brk").string();
    session.exportVolume(file);
    env.currentDataVolume().clear();
    // Takes any redraw that is already pending, so that the check after the import sees the
    // importer's request and not an older one.
    session.takeRedraw();
    session.importVolume(file);
    EXPECT_TRUE(session.takeRedraw()) << "the importer updates the views";
    const DataVolume& after = env.currentDataVolume();
    after.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick& restored) {
        // forEachBlock passes block indices while brickAt expects voxel coordinates, hence the
        // factor 8: block 1 starts at voxel 8. A brick has 8 * 8 * 8 = 512 cells.
        const DataBrick& original = *before.brickAt(bx * 8, by * 8, bz * 8);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(restored.cells[i], original.cells[i]) << "block " << bx << "," << by << "," << bz;
    });
}

// What the call throws: the message of its std::runtime_error or
// std::invalid_argument ("" when it throws none), whether it is a
// PluginFailure, one the plug-in has reported itself, and whether it is a
// usage error.
struct Failure {
    std::string message;
    bool reportedByPlugin = false;
    bool usageError = false;
};

// Runs the call and turns its exception into a value, so that outcomes can sit in a table.
// PluginFailure is caught first; behind the std::runtime_error handler it could be taken for a
// plain one. Exceptions of other types pass through and fail the test.
template <typename Call>
Failure failureOf(Call call) {
    try {
        call();
    } catch (const PluginFailure& e) {
        return {e.what(), true};
    } catch (const std::runtime_error& e) {
        return {e.what(), false};
    } catch (const std::invalid_argument& e) {
        return {e.what(), false, true};
    }
    return {};
}

// The plug-ins report why a file could not be read or written; the session
// turns an operation that did not complete into a PluginFailure, a brick
// file that is not there into an error of its own, and a file no plug-in
// takes into a usage error.
TEST_F(HostSessionTest, ImportsAndExportsThatDoNotCompleteThrow) {
    const std::string cube = (folder / "cube.datavolume.brk").string();
    session.exportVolume(cube);
    // Leaves the brick file without its header, so the file is found and the failure comes from
    // the plug-in.
    fs::remove(folder / "cube.datavolume.xml");
    const std::string raw = (folder / "cube.raw").string();
    const std::string png = (folder / "cube.png").string();
    const std::string outside = (folder / "no-such-folder" / "cube.datavolume.brk").string();
    // Uses a regular file as if it were a folder, so nothing can be created beneath it.
    const std::string underAFile = (folder / "cube.datavolume.brk" / "x.datavolume.brk").string();
    const std::string missing = (folder / "missing.datavolume.brk").string();
    const std::string aFolder = (folder / "folder.datavolume.brk").string();
    fs::create_directory(aFolder);
    // The calls run while this table is being initialised, from top to bottom, so they have all
    // finished before the loop checks the first result.
    const struct {
        Failure failure;
        std::string expected;
        bool reportedByPlugin;
        bool usageError;
    } cases[] = {
        {failureOf([&] { session.importVolume(cube); }), "importing " + cube + " failed", true, false},
        {failureOf([&] { session.importVolume(missing); }),
         "cannot read " + missing + ": No such file or directory", false, false},
        {failureOf([&] { session.importVolume(aFolder); }), aFolder + " is a folder, not a brick file", false, false},
        {failureOf([&] { session.importVolume(raw); }), "no importer accepts " + raw, false, true},
        {failureOf([&] { session.exportVolume(outside); }), "exporting " + outside + " failed", true, false},
        {failureOf([&] { session.exportVolume(underAFile); }), "exporting " + underAFile + " failed", true, false},
        {failureOf([&] { session.exportVolume(png); }), "no exporter accepts " + png, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.failure.message, c.expected);
        EXPECT_EQ(c.failure.reportedByPlugin, c.reportedByPlugin);
        EXPECT_EQ(c.failure.usageError, c.usageError);
    }
    // 16 is the width of the fixture's cube: the failed imports must leave the loaded volume in
    // place.
    EXPECT_EQ(session.environment().currentDataVolume().width(), 16u) << "nothing was imported";
    EXPECT_FALSE(fs::exists(folder / "no-such-folder"));
}

// A header without a size imports as a volume without voxels: fine to look
// at or copy, refused by the commands that draw it.
TEST_F(HostSessionTest, OnlyDrawingRefusesAVolumeWithoutVoxels) {
    const std::string file = (folder / "empty.datavolume.brk").string();
    // Creates a brick file of zero bytes. This stream and the next are temporaries, closed at the
    // end of their statements, so both files are complete before the import.
    std::ofstream(file, std::ios::binary).flush();
    std::ofstream(folder / "empty.datavolume.xml") << "<volume><size x='16' y='0' z='8'/></volume>\n";
    session.importVolume(file);
    EXPECT_EQ(session.environment().currentDataVolume().height(), 0u);
    EXPECT_EQ(failureOf([&] { session.importVolumeToDraw(file); }).message,
              "cannot draw " + file + ": its volume is 16 x 0 x 8 voxels, none along some axis");
}

TEST_F(HostSessionTest, DragsMoveOnlyTheirOwnVolume) {
    Environment& env = session.environment();
    // Selects the bright block, 6 * 6 * 6 = 216 voxels of value 0.8.
    selectVoxels(env, parseSelection("threshold:0.5"));
    const Matrix identity;
    playDrag(session, {Trackball::Data, 0, Vector(0, 0, 0), Vector(0.2f, 0.1f, 0)});
    EXPECT_NE(env.dataVolumeMatrices[0], identity);
    EXPECT_EQ(env.selectionVolumeMatrices[0], identity);
    EXPECT_EQ(env.interactionDone, 1);
    playDrag(session, {Trackball::Selection, 1, Vector(0, 0, 0), Vector(0.3f, 0, 0)});
    EXPECT_NE(env.selectionVolumeMatrices[0], identity);
}

TEST_F(HostSessionTest, AttachingAndDetachingKeepTheSelectionWhereItIsShown) {
    Environment& env = session.environment();
    selectVoxels(env, parseSelection("threshold:0.5"));
    // Moves the selection away from its initial place first, so that attaching is tested on a
    // position a drag has changed.
    playDrag(session, {Trackball::Selection, 1, Vector(0, 0, 0), Vector(0.3f, 0.2f, 0)});
    const Vector shown = selectionCenterOnScreen(env);
    setSelectionAttached(env, true);
    EXPECT_TRUE(env.selectionAttached);
    EXPECT_EQ(env.attachPoint, shown);
    // Shifting the attach point moves the selection by exactly the pointer's motion.
    playDrag(session, {Trackball::Selection, 1, Vector(0.1f, 0.1f, 0), Vector(-0.4f, -0.2f, 0)});
    // The pointer went from (0.1, 0.1) to (-0.4, -0.2), a motion of (-0.5, -0.3), and the
    // selection's centre must shift by the same amounts.
    const Vector moved = selectionCenterOnScreen(env);
    EXPECT_NEAR(moved.x, shown.x - 0.5f, 1e-4);
    EXPECT_NEAR(moved.y, shown.y - 0.3f, 1e-4);
    setSelectionAttached(env, false);
    EXPECT_FALSE(env.selectionAttached);
    // Compared with the position after the shift, not the one before attaching: detaching must
    // keep what was moved meanwhile, depth included.
    const Vector detached = selectionCenterOnScreen(env);
    EXPECT_NEAR(detached.x, moved.x, 1e-4);
    EXPECT_NEAR(detached.y, moved.y, 1e-4);
    EXPECT_NEAR(detached.z, moved.z, 1e-4);
}
