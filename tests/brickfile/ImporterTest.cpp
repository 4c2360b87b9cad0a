/*
 * Writes small header and brick file pairs into a scratch folder, runs the data importer plugin on
 * them and checks the console text, the progress value and the resulting volumes. A test builds
 * its files with pair(), imports by name, then reads the result back from the environment. Failure
 * tests first install a known 8 x 8 x 8 volume and afterwards demand that same volume back. The
 * last test stands outside the fixture because it has to unload the plugin library before it looks
 * at the bricks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>

#include "BrickFileTestSupport.h"
#include "TestHost.h"
#include "xml/Exception.h"

namespace {

// Member order matters: env is declared before importer, so it exists when the constructor hands
// it to create() and outlives the importer on destruction. Volumes start afresh for each test but
// carry over between imports within one.
class ImporterTest : public testing::Test {
protected:
    ImporterTest() : importer(sharedPlugin("brick_data_importer").create<Importer>(env)) {
        env.views.insert(&view);
    }

    // Imports while recording the console and the progress each progress line left.
    std::unique_ptr<ConsoleCapture> import(const std::string& name) {
        auto console = std::make_unique<ConsoleCapture>([this] { return importer->GetProgress(); });
        importer->Import(name);
        return console;
    }

    // The header shares the brick file's stem because the importer is given only the brick file
    // name and looks for the .xml beside it. Calls with the default stem write to the same two
    // paths, so a loop's next case takes the place of the last.
    std::string pair(const std::string& headerText, const std::string& records, const std::string& stem = "v") {
        const std::string name = folder / (stem + ".datavolume.brk");
        writeFile(folder / (stem + ".datavolume.xml"), headerText);
        writeFile(name, records);
        return name;
    }

    // A volume the failure paths must leave as it is.
    void fillPreviousVolume() {
        ConsoleCapture quiet;
        env.resizeVolumes(8, 8, 8);
        env.currentDataVolume().setBrick(0, 0, 0, DataVolume::Ref(dataCells(9).data()));
        env.currentDataVolume().scale = Vector(3, 3, 3);
    }

    // Looks at both volumes, since an import takes both to the header's size. The zero progress
    // and update count hold only if no import in the same test has completed before.
    void expectPreviousVolume() {
        const DataVolume& v = env.currentDataVolume();
        EXPECT_EQ(v.width(), 8u);
        EXPECT_EQ(v.scale, Vector(3, 3, 3));
        EXPECT_TRUE(sameBits(v.brickAt(0, 0, 0)->cells, dataCells(9).data()));
        EXPECT_EQ(env.currentSelectionVolume().width(), 8u);
        EXPECT_EQ(view.updates, 0);
        EXPECT_EQ(importer->GetProgress(), 0.0f);
    }

    ScratchFolder folder;
    TestEnvironment env;
    CountingView view;
    std::unique_ptr<Importer> importer;
};

TEST_F(ImporterTest, AcceptsNamesEndingInTheSuffixInAnyCase) {
    EXPECT_EQ(importer->GetProgress(), 0.0f);
    EXPECT_TRUE(importer->CanImport("/data/Head.DATAVOLUME.BRK"));
    EXPECT_TRUE(importer->CanImport("mydatavolume.brk"));
    EXPECT_FALSE(importer->CanImport("head.datavolume.xml"));
    EXPECT_FALSE(importer->CanImport("a.brk"));
    EXPECT_FALSE(importer->CanImport("head.selectionvolume.brk"));
}

TEST_F(ImporterTest, ImportsFourRecordsWithExactConsoleAndProgress) {
    const std::string name = pair(header("x='16' y='16' z='8'", "x='1' y='0.5' z='2'", "4", "v.datavolume.brk"),
                                  record(0, 0, 0, dataCells(1)) + record(8, 0, 0, dataCells(2)) +
                                      record(0, 8, 0, dataCells(3)) + record(8, 8, 0, dataCells(4)));
    const auto console = import(name);
    EXPECT_EQ(console->out(), "Loading file: " + name + " ... \nVolume dimensions: (16,16,8)\n" +
                                  resizeLines(16, 16, 8) + resizeLines(16, 16, 8) +
                                  "  0 %\r  25 %\r  50 %\r  75 %\r  100 %\rSuccess loading file.\n\n");
    EXPECT_EQ(console->err(), "");
    EXPECT_EQ(console->progressSamples(), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(importer->GetProgress(), 1.0f);
    // Only the newlines flush: the progress lines stay in the buffer.
    EXPECT_EQ(console->outFlushes(), 12);
    EXPECT_EQ(view.updates, 1);

    const DataVolume& v = env.currentDataVolume();
    EXPECT_EQ(v.scale, Vector(1, 0.5, 2));
    EXPECT_EQ(env.currentSelectionVolume().scale, Vector(1, 0.5, 2));
    EXPECT_TRUE(sameBits(v.brickAt(0, 0, 0)->cells, dataCells(1).data()));
    EXPECT_TRUE(sameBits(v.brickAt(8, 0, 0)->cells, dataCells(2).data()));
    EXPECT_TRUE(sameBits(v.brickAt(0, 8, 0)->cells, dataCells(3).data()));
    // brickAt() takes voxel coordinates, and any voxel of a block finds its brick: (15,15,7) lies
    // in the block that starts at (8,8,0), which the fourth record filled.
    EXPECT_TRUE(sameBits(v.brickAt(15, 15, 7)->cells, dataCells(4).data()));
    // The largest w in dataCells(n) is n * 1000 + 511, so the octree's root must have taken in the
    // fourth brick.
    EXPECT_EQ(v.octree().root().maximum.w, 4000 + 511);
}

TEST_F(ImporterTest, ProgressFollowsTheBlocksCount) {
    // The percentage is records read over the declared count, cut to a whole number: 2 of 3 prints
    // 66, and 4 records against a count of 2 reach 200. A count of 0, or one that is not a number,
    // keeps the lines at 0, yet the final progress is still 1.
    const struct {
        const char* blocks;
        int records;
        const char* lines;
    } cases[] = {
        {"3", 3, "  0 %\r  33 %\r  66 %\r  100 %\r"},
        {"2", 4, "  0 %\r  50 %\r  100 %\r  150 %\r  200 %\r"},
        {"0", 2, "  0 %\r  0 %\r  0 %\r"},
        {"none", 1, "  0 %\r  0 %\r"},
        {"0", 0, "  0 %\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        std::string records;
        for (int i = 0; i < c.records; ++i) records += record(8 * i, 0, 0, dataCells(float(i)));
        const std::string name = pair(header("x='32' y='8' z='8'", "", c.blocks, "v"), records);
        const auto console = import(name);
        const std::string out = console->out();
        // Skips the text before the progress lines, because resize lines appear only when the size
        // changes and later cases repeat the first one's size.
        const std::size_t start = out.find("  0 %");
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(out.substr(start), std::string(c.lines) + "Success loading file.\n\n");
        EXPECT_EQ(importer->GetProgress(), 1.0f);
    }
}

TEST_F(ImporterTest, PlacesRecordsByTheirOriginInAnyOrder) {
    // A width of 20 makes three blocks, the last reaching past the edge. An origin need not be a
    // multiple of 8: x 17 falls in block 17 / 8 = 2, so that record is found at x 16.
    const std::string name = pair(header("x='20' y='8' z='8'", "", "4", "v"),
                                  record(17, 3, 2, dataCells(3)) + record(0, 0, 0, dataCells(1)) +
                                      record(24, 0, 0, dataCells(7)) + record(9, 0, 0, dataCells(2)));
    import(name);
    const DataVolume& v = env.currentDataVolume();
    EXPECT_TRUE(sameBits(v.brickAt(0, 0, 0)->cells, dataCells(1).data()));
    EXPECT_TRUE(sameBits(v.brickAt(8, 0, 0)->cells, dataCells(2).data()));
    EXPECT_TRUE(sameBits(v.brickAt(16, 0, 0)->cells, dataCells(3).data()));
    EXPECT_EQ(v.octree().root().maximum.w, 3000 + 511);  // the record at x 24 lies outside
}

// More records than the volume has blocks: each later record for a block
// replaces the earlier one, and records outside are skipped wherever they stand.
TEST_F(ImporterTest, LaterRecordsForABlockReplaceEarlierOnes) {
    std::string records;
    // Every fifth record, 14 of the 70, goes to x 64 outside the volume; the one at (8,8,0) makes
    // 15 ignored. The last i that stays inside is 68, as 69 % 5 is 4, so its cells must win.
    for (int i = 0; i < 70; ++i) records += record(i % 5 == 4 ? 64 : 0, 0, 0, dataCells(float(i)));
    records += record(8, 8, 0, dataCells(100));  // beyond the one block
    const std::string name = pair(header("x='8' y='8' z='8'", "", "71", "v"), records);
    const auto console = import(name);
    EXPECT_EQ(console->err(), "Ignored 15 records outside the volume (8 x 8 x 8 voxels) in brick file: " + name + "\n");
    const DataVolume& v = env.currentDataVolume();
    EXPECT_TRUE(sameBits(v.brickAt(0, 0, 0)->cells, dataCells(68).data()));
    EXPECT_EQ(v.brickAt(0, 0, 0)->refCount, 1);
    EXPECT_EQ(v.octree().root().maximum.w, 68000 + 511);
    EXPECT_EQ(importer->GetProgress(), 1.0f);
}

TEST_F(ImporterTest, ReadsHeadersLeniently) {
    // None of these headers declares a record count, so the single record is not held against one.
    // A missing or unreadable size becomes 0, and a missing or unreadable scale becomes 1. A zero
    // side leaves the volume without blocks, so the record has nowhere to go, but the import still
    // succeeds.
    const struct {
        const char* title;
        std::string header;
        std::uint32_t width, height, depth;
        Vector scale;
        bool bricksInstalled;
    } cases[] = {
        {"another root name", "<head><size x='8' y='8' z='8'/><scale x='2' y='2' z='2'/></head>", 8, 8, 8,
         Vector(2, 2, 2), true},
        {"no z: depth 0 and every record ignored", "<volume><size x='8' y='8'/></volume>", 8, 8, 0,
         Vector(1, 1, 1), false},
        {"values that are not numbers", "<volume><size x='8' y='eight' z='8'/><scale x='wide'/></volume>", 8, 0, 8,
         Vector(1, 1, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string name = pair(c.header, record(0, 0, 0, dataCells(5)));
        const auto console = import(name);
        const DataVolume& v = env.currentDataVolume();
        EXPECT_EQ(v.width(), c.width);
        EXPECT_EQ(v.height(), c.height);
        EXPECT_EQ(v.depth(), c.depth);
        EXPECT_EQ(v.scale, c.scale);
        EXPECT_EQ(!v.occupiedBox().isEmpty(), c.bricksInstalled);
        EXPECT_EQ(importer->GetProgress(), 1.0f);
        EXPECT_NE(console->out().find("Success loading file."), std::string::npos);
    }
}

TEST_F(ImporterTest, ImportingTwiceResizesOnceAndKeepsAnEqualSelection) {
    const std::string name = pair(header("x='8' y='8' z='8'", "", "1", "v"), record(0, 0, 0, dataCells(5)));
    import(name);
    // Marks the selection between the two imports, so the check at the end can tell whether the
    // second one touched it. The second console text has no resize lines because the size is
    // already 8 x 8 x 8.
    env.currentSelectionVolume().setBrick(0, 0, 0, SelectionVolume::Ref(std::vector<float>(512, 1.0f).data()));
    const auto console = import(name);
    EXPECT_EQ(console->out(), "Loading file: " + name +
                                  " ... \nVolume dimensions: (8,8,8)\n  0 %\r  100 %\rSuccess loading file.\n\n");
    EXPECT_TRUE(sameBits(env.currentDataVolume().brickAt(0, 0, 0)->cells, dataCells(5).data()));
    EXPECT_FALSE(env.currentSelectionVolume().occupiedBox().isEmpty());
}

TEST_F(ImporterTest, APairThatCannotBeOpenedLeavesTheEnvironmentUntouched) {
    fillPreviousVolume();
    // Asks for 16 where the previous volume has 8, so a resize made before the brick file is
    // opened would show up as a changed width.
    const std::string good = header("x='16' y='16' z='16'", "", "1", "v");
    const struct {
        const char* title;
        std::function<std::string()> make;  // returns the brick file name
        std::string error;                  // with NAME for the brick file name
    } cases[] = {
        {"header missing",
         [&] {
             writeFile(folder / "a.datavolume.brk", record(0, 0, 0, dataCells(1)));
             return folder / "a.datavolume.brk";
         },
         "Cannot open header file: " + (folder / "a.datavolume.xml")},
        {"header is a folder",
         [&] {
             std::filesystem::create_directory(folder / "b.datavolume.xml");
             writeFile(folder / "b.datavolume.brk", record(0, 0, 0, dataCells(1)));
             return folder / "b.datavolume.brk";
         },
         "Cannot open header file: " + (folder / "b.datavolume.xml")},
        {"brick file missing",
         [&] {
             writeFile(folder / "c.datavolume.xml", good);
             return folder / "c.datavolume.brk";
         },
         "Cannot open brick file: " + (folder / "c.datavolume.brk")},
        {"brick file is a folder",
         [&] {
             writeFile(folder / "d.datavolume.xml", good);
             std::filesystem::create_directory(folder / "d.datavolume.brk");
             return folder / "d.datavolume.brk";
         },
         "Cannot open brick file: " + (folder / "d.datavolume.brk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string name = c.make();
        const auto console = import(name);
        EXPECT_EQ(console->out(), "Loading file: " + name + " ... \n");
        EXPECT_EQ(console->err(), c.error + "\n");
        expectPreviousVolume();
    }
}

TEST_F(ImporterTest, AnEntityErrorReachesTheHostAsAnException) {
    fillPreviousVolume();
    // The bare & in the last header argument is not a valid XML entity, so reading the header
    // fails before the volumes are resized.
    const std::string name = pair(header("x='16' y='16' z='16'", "", "1", "a&b"), record(0, 0, 0, dataCells(1)));
    // Captured here rather than through import(), whose console would be destroyed as the
    // exception unwinds, taking the error text with it.
    ConsoleCapture console;
    try {
        importer->Import(name);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Found invalid entity reference: a&b.");
    }
    EXPECT_EQ(console.err(), "Found invalid entity reference: a&b\n");
    expectPreviousVolume();
}

TEST_F(ImporterTest, AnImpossibleSizeEndsInOutOfMemoryWithTheVolumesUnchanged) {
    fillPreviousVolume();
    // Each side is the largest 32-bit number, which makes 2^29 blocks of 8 voxels a side and 2^87
    // in all, more than 64 bits can count.
    const std::string name =
        pair(header("x='4294967295' y='4294967295' z='4294967295'", "", "1", "v"), record(0, 0, 0, dataCells(1)));
    ConsoleCapture console;
    EXPECT_THROW(importer->Import(name), std::bad_alloc);
    expectPreviousVolume();
}

}  // namespace

namespace {

// Imported bricks share their memory, and are released by whoever holds
// them last: here the test's own code, after the library that read them is
// unloaded and after a copy of the volume took references of its own.
TEST(ImportedBricks, OutliveTheImporterLibraryAndAreReleasedByTheirLastHolder) {
    ScratchFolder folder;
    const std::string name = folder / "v.datavolume.brk";
    writeFile(folder / "v.datavolume.xml", header("x='24' y='8' z='8'", "", "3", "v.datavolume.brk"));
    writeFile(name, record(0, 0, 0, dataCells(1)) + record(8, 0, 0, dataCells(2)) + record(16, 0, 0, dataCells(3)));
    TestEnvironment env;
    {
        // Held for this scope alone. The importer is a temporary that ends with its statement, so
        // it is gone before the library is released at the closing brace.
        const auto library = loadPlugin("brick_data_importer");
        ConsoleCapture quiet;
        library->create<Importer>(env)->Import(name);
    }
    // The copy adds a reference to each brick and clear() then drops the environment's, which
    // leaves copy as the sole holder with a count of 1.
    const DataVolume copy = env.currentDataVolume();
    env.currentDataVolume().clear();
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sameBits(copy.brickAt(8 * i, 0, 0)->cells, dataCells(float(i + 1)).data()));
        EXPECT_EQ(copy.brickAt(8 * i, 0, 0)->refCount, 1);
        EXPECT_EQ(copy.brickAt(8 * i, 0, 0)->maximum.w, float(i + 1) * 1000 + 511);
    }
}

}  // namespace
