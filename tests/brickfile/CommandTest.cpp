#include <gtest/gtest.h>

#include <filesystem>

#include "BrickFileTestSupport.h"
#include "ProgramRun.h"

using namespace brickvis;

namespace {

class CommandTest : public testing::Test {
protected:
    ProgramRun brickvis(const std::vector<std::string>& args) { return runBrickvis(args, folder.path()); }

    // 16 x 8 x 8, one brick at block (1, 0, 0) with w from -1 to 2.5.
    std::string smallPair(const std::string& stem = "in") {
        std::vector<DataCell> cells(512);
        cells[5] = {0, 0, 0, -1};
        cells[448] = {0, 0, 0, 2.5};
        const std::string name = folder / (stem + ".datavolume.brk");
        writeFile(name, record(8, 0, 0, cells));
        writeFile(folder / (stem + ".datavolume.xml"),
                  header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", stem + ".datavolume.brk"));
        return name;
    }

    ScratchFolder folder;
};

TEST_F(CommandTest, InfoPrintsTheImportThenTheHeaderAndTheContent) {
    const std::string in = smallPair();
    const ProgramRun run = brickvis({"info", in});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Loading file: " + in + " ... \nVolume dimensions: (16,8,8)\n" + resizeLines(16, 8, 8) +
                           resizeLines(16, 8, 8) + "  0 %\r  100 %\rSuccess loading file.\n\n" +
                           "Header: " + (folder / "in.datavolume.xml") +
                           "\nSize: 16 x 8 x 8\nScale: 1 0.5 2\nBlocks: 1\n"
                           "Occupied box: (8,0,0) - (13,0,7)\nSmallest w: -1\nLargest w: 2.5\n");
}

TEST_F(CommandTest, CopyWritesTheSameBricksUnderTheNewName) {
    const std::string in = smallPair();
    const std::string out = folder / "out.datavolume.brk";
    const ProgramRun run = brickvis({"copy", in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Saving file: " + out + " ... \n"), std::string::npos);
    EXPECT_EQ(readFile(out), readFile(in));
    EXPECT_EQ(readFile(folder / "out.datavolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "1", "out.datavolume.brk"));
}

TEST_F(CommandTest, CopyToASelectionNameWritesTheSelectionVolume) {
    const std::string in = smallPair();
    const std::string out = folder / "out.selectionvolume.brk";
    const ProgramRun run = brickvis({"copy", in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(folder / "out.selectionvolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "0", "out.selectionvolume.brk"));
}

// The figure of "only X can be had", which varies with the machine, as "<available>".
std::string withoutAvailableMemory(std::string err) {
    const std::string before = "only ", after = " can be had";
    const std::size_t start = err.find(before);
    const std::size_t end = start == std::string::npos ? start : err.find(after, start);
    if (end != std::string::npos) err.replace(start + before.size(), end - start - before.size(), "<available>");
    return err;
}

TEST_F(CommandTest, FailuresExitNonZeroAndWriteNothing) {
    const std::string good = smallPair();
    const std::string entity = smallPair("a&b");
    writeFile(folder / "huge.datavolume.brk", "");
    writeFile(folder / "huge.datavolume.xml", "<volume><size x='4294967295' y='4294967295' z='4294967295'/></volume>");
    const std::string missing = folder / "missing.datavolume.brk";
    const std::string out = folder / "out.datavolume.brk";
    const std::string missingHeaderLine = "Cannot open header file: " + (folder / "missing.datavolume.xml") + "\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"copy", missing, out}, 1, missingHeaderLine},
        {{"info", missing}, 1, missingHeaderLine},
        {{"copy", entity, out},
         1,
         "Found invalid entity reference: a&b.datavolume.brk\n"},
        {{"info", folder / "huge.datavolume.brk"},
         1,
         "brickvis: a data volume of 4294967295 x 4294967295 x 4294967295 voxels with 0 bricks needs 18.4 EB of "
         "memory, but only <available> can be had\n"},
        {{"copy", good, folder / "no/out.datavolume.brk"},
         1,
         "Cannot create brick file: " + (folder / "no/out.datavolume.brk") + "\n"},
        {{"info", "in.raw"}, 2, "brickvis info: no importer accepts in.raw\n"},
        {{"copy", "in.raw", out}, 2, "brickvis copy: no importer accepts in.raw\n"},
        {{"copy", good, folder / "out.brk"}, 2, "brickvis copy: no exporter accepts " + (folder / "out.brk") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
        const ProgramRun run = brickvis(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(withoutAvailableMemory(run.err), c.err);
        EXPECT_EQ(run.out.find("Success saving file."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(folder / "out.datavolume.xml"));
    }
}

}  // namespace
