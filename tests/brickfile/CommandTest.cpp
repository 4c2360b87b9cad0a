#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "BrickFileTestSupport.h"

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CommandTest : public testing::Test {
protected:
    Outcome brickvis(const std::string& arguments) {
        const std::string out = folder / "stdout";
        const std::string err = folder / "stderr";
        const int status =
            std::system((std::string(BRICKVIS_PROGRAM) + " " + arguments + " >'" + out + "' 2>'" + err + "'").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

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
    const Outcome run = brickvis("info '" + in + "'");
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
    const Outcome run = brickvis("copy '" + in + "' '" + out + "'");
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
    const Outcome run = brickvis("copy '" + in + "' '" + out + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(folder / "out.selectionvolume.xml"),
              header("x='16' y='8' z='8'", "x='1' y='0.5' z='2'", "0", "out.selectionvolume.brk"));
}

TEST_F(CommandTest, FailuresExitNonZeroAndWriteNothing) {
    const std::string good = smallPair();
    const std::string entity = smallPair("a&b");
    writeFile(folder / "huge.datavolume.brk", "");
    writeFile(folder / "huge.datavolume.xml", "<volume><size x='4294967295' y='4294967295' z='4294967295'/></volume>");
    const std::string missing = folder / "missing.datavolume.brk";
    const std::string out = folder / "out.datavolume.brk";
    const struct {
        std::string arguments;
        std::string err;
    } cases[] = {
        {"copy '" + missing + "' '" + out + "'",
         "Cannot open header file: " + (folder / "missing.datavolume.xml") + "\nbrickvis copy: importing " + missing +
             " failed; nothing written\n"},
        {"info '" + missing + "'",
         "Cannot open header file: " + (folder / "missing.datavolume.xml") + "\nbrickvis info: importing " + missing +
             " failed\n"},
        {"copy '" + entity + "' '" + out + "'",
         "Found invalid entity reference: a&b.datavolume.brk\n"
         "brickvis: Found invalid entity reference: a&b.datavolume.brk.\n"},
        {"info '" + folder / "huge.datavolume.brk" + "'", "brickvis: out of memory\n"},
        {"copy '" + good + "' '" + folder / "no/out.datavolume.brk" + "'",
         "Cannot create brick file: " + (folder / "no/out.datavolume.brk") + "\nbrickvis copy: exporting " +
             (folder / "no/out.datavolume.brk") + " failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = brickvis(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out.find("Success saving file."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(folder / "out.datavolume.xml"));
    }
}

}  // namespace
