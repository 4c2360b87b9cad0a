/*
 * Runs the info and copy commands of brickvis on small pairs and checks the exit status, both
 * output streams and the files on disk. The fixture writes an input pair into a scratch folder, a
 * test runs its commands through brickvis(), and the results are compared with text and records
 * built by the support header. Successful runs exit with 0, refused names or options with 2, and
 * failures met while working with 1.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "BrickFileTestSupport.h"
#include "ProgramRun.h"

namespace {

class CommandTest : public testing::Test {
protected:
    ProgramRun brickvis(const std::vector<std::string>& args) { return runBrickvis(args, folder.path()); }

    // 16 x 8 x 8, one brick at block (1, 0, 0) with w from -1 to 2.5.
    std::string smallPair(const std::string& stem = "in") {
        std::vector<DataCell> cells(512);
        // Cell i sits at x = i % 8, y = i / 8 % 8, z = i / 64 within the brick, so cell 5 is voxel
        // (13,0,0) of the volume and cell 448 is (8,0,7). The other cells stay zero and count as
        // empty.
        cells[5] = {0, 0, 0, -1};
        cells[448] = {0, 0, 0, 2.5};
        const std::string name = folder / (stem + ".datavolume.brk");
        writeFile(name, record(8, 0, 0, cells));
        // The stem goes into the header unescaped; one with an ampersand therefore makes a header
        // that cannot be parsed, which the failure test uses.
        writeFile(folder / (stem + ".datavolume.xml"),
                  header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", stem + ".datavolume.brk"));
        return name;
    }

    ScratchFolder folder;
};

// The importer's lines go to standard error, the facts to standard output.
TEST_F(CommandTest, InfoPrintsTheImportThenTheHeaderAndTheContent) {
    const std::string in = smallPair();
    const ProgramRun run = brickvis({"info", in, "--verbatim"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Loading file: " + in + " ... \nVolume dimensions: (16,8,8)\n" + resizeLines(16, 8, 8) +
                           resizeLines(16, 8, 8) + "  0 %\r  100 %\rSuccess loading file.\n\n");
    // The box spans the two non-empty cells with both corners included: x runs from 8 + 0 to 8 + 5
    // = 13, z from 0 to 7.
    EXPECT_EQ(run.out, "Header: " + (folder / "in.datavolume.xml") +
                           "\nSize: 16 x 8 x 8\nScale: 1 0.5 2\nBlocks: 1\n"
                           "Occupied box: (8,0,0) - (13,0,7)\nSmallest w: -1\nLargest w: 2.5\n");
}

TEST_F(CommandTest, CopyWritesTheSameBricksUnderTheNewName) {
    const std::string in = smallPair();
    const std::string out = folder / "out.datavolume.brk";
    const ProgramRun run = brickvis({"copy", in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Standard error also holds the import's lines, so the saving line is searched for instead of
    // comparing the whole text.
    EXPECT_NE(run.err.find("Saving file: " + out + " ... \n"), std::string::npos);
    // The records carry no file name, so they match the input's; the name appears only in the
    // header, which must give the new one.
    EXPECT_EQ(readFile(out), readFile(in));
    EXPECT_EQ(readFile(folder / "out.datavolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", "out.datavolume.brk"));
}

// A selection made with --select from the data and saved as a selection
// pair; that pair copied on as a selection pair keeps its bytes.
TEST_F(CommandTest, CopyWithSelectSavesTheSelectionAndASelectionPairCopiesByteForByte) {
    const std::string in = smallPair();
    const std::string selected = folder / "sel.selectionvolume.brk";
    const ProgramRun made = brickvis({"copy", in, selected, "--select", "threshold:1"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "selected 1 voxels\n");
    EXPECT_NE(made.err.find("Saving file: " + selected + " ... \n"), std::string::npos);
    // Only cell 448, with w 2.5, reaches the threshold of 1; cell 5 has -1 and the rest 0. The
    // saved brick holds 1 for the selected voxel and 0 elsewhere, at the data brick's origin.
    std::vector<float> cells(512, 0.0f);
    cells[448] = 1.0f;
    EXPECT_EQ(readFile(selected), record(8, 0, 0, cells));
    EXPECT_EQ(readFile(folder / "sel.selectionvolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", "sel.selectionvolume.brk"));

    const std::string copied = folder / "copied.selectionvolume.brk";
    const ProgramRun copy = brickvis({"copy", selected, copied});
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.out, "");
    EXPECT_EQ(readFile(copied), readFile(selected));
    EXPECT_EQ(readFile(folder / "copied.selectionvolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", "copied.selectionvolume.brk"));
}

TEST_F(CommandTest, CopyRefusesPairsOfTheWrongKind) {
    const std::string data = smallPair();
    const std::string selection = folder / "s.selectionvolume.brk";
    const std::string outData = folder / "out.datavolume.brk";
    // The names or the rule alone decide these cases: the selection file is never created, yet the
    // error speaks of its suffix and not of a file that cannot be read.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"copy", data, outData, "--select", "threshold:1"},
         "brickvis: --select saves a selection: OUT must end in selectionvolume.brk, not " + outData + "\n"},
        {{"copy", selection, folder / "t.selectionvolume.brk", "--select", "threshold:1"},
         "brickvis: --select makes the selection from a data volume: IN must end in datavolume.brk, not " +
             selection + "\n"},
        {{"copy", data, selection, "--select", "sphere:1"},
         "brickvis: bad --select 'sphere:1': expected threshold:LOW[:HIGH] or box:X0,Y0,Z0,X1,Y1,Z1\n"},
        {{"copy", selection, outData},
         "brickvis: a selection pair copies to a selection pair: OUT must end in selectionvolume.brk, not " +
             outData + "\n"},
        // Without a rule the selection volume of a data pair holds no voxel.
        {{"copy", data, selection},
         "brickvis: a data pair copies to a data pair: OUT must end in datavolume.brk, not " + selection +
             " (--select RULE saves a selection of it)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.at(2));
        const ProgramRun run = brickvis(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(outData));
        EXPECT_FALSE(std::filesystem::exists(selection));
    }
}

// The figure of "only X can be had", which varies with the machine, as "<available>".
std::string withoutAvailableMemory(std::string err) {
    const std::string before = "only ", after = " can be had";
    const std::size_t start = err.find(before);
    // If the opening words are not found, end is npos as well and the text is returned unchanged.
    // Otherwise only the figure between the two phrases is replaced: "only 12 GB can be had" loses
    // just its "12 GB".
    const std::size_t end = start == std::string::npos ? start : err.find(after, start);
    if (end != std::string::npos) err.replace(start + before.size(), end - start - before.size(), "<available>");
    return err;
}

// With --quiet, standard error holds the line that says why alone.
TEST_F(CommandTest, FailuresExitNonZeroAndWriteNothing) {
    const std::string good = smallPair();
    const std::string entity = smallPair("a&b");
    writeFile(folder / "huge.datavolume.brk", "");
    // The size comes from the header alone, as the brick file is empty. Each axis has 536870912
    // blocks, so the block count by itself overflows 64 bits; the 18.4 EB expected below is about
    // 2^64 bytes, a capped figure.
    writeFile(folder / "huge.datavolume.xml", "<volume><size x='4294967295' y='4294967295' z='4294967295'/></volume>");
    const std::string missing = folder / "missing.datavolume.brk";
    const std::string out = folder / "out.datavolume.brk";
    const std::string missingLine = "brickvis: cannot read " + missing + ": No such file or directory\n";
    // in.raw is never created, yet its message is about importers: the name is judged before the
    // file is opened, and gives status 2 rather than 1.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"copy", missing, out}, 1, missingLine},
        {{"info", missing}, 1, missingLine},
        {{"copy", entity, out},
         1,
         "Found invalid entity reference: a&b.datavolume.brk\n"},
        {{"info", folder / "huge.datavolume.brk"},
         1,
         "brickvis: a data volume of 4294967295 x 4294967295 x 4294967295 voxels with 0 bricks needs 18.4 EB of "
         "memory, but only <available> can be had\n"},
        {{"copy", good, folder / "no/out.datavolume.brk"},
         1,
         "Cannot create brick file: " + (folder / "no/out.datavolume.brk") + " (No such file or directory)\n"},
        {{"info", "in.raw"}, 2, "brickvis: no importer accepts in.raw\n"},
        {{"copy", "in.raw", out}, 2, "brickvis: no importer accepts in.raw\n"},
        {{"copy", good, folder / "out.brk"}, 2, "brickvis: no exporter accepts " + (folder / "out.brk") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
        const ProgramRun run = brickvis(quietly(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(withoutAvailableMemory(run.err), c.err);
        EXPECT_EQ(run.out, "");
        // Checked after every case, so an output pair left by one of them would show.
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(folder / "out.datavolume.xml"));
    }
}

}  // namespace
