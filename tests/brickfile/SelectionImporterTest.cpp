// The selection importer through the plug-in test host: it reads a
// selection pair into the current selection volume only, with the data
// importer's messages and progress, and a pair written by the selection
// exporter reads back bit for bit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <random>

#include "BrickFileTestSupport.h"
#include "brickfile/PairNames.h"
#include "filesafety/Replacement.h"
#include "xml/Exception.h"

namespace {

// Mostly empty cells, some -0.0 (empty too), NaNs with arbitrary payloads and signs, ordinary values.
std::vector<float> randomSelectionCells(std::mt19937& random) {
    // Of the ten kinds drawn, 0 to 4 give 0.0, 5 gives -0.0, 6 gives a NaN and 7 to 9 give a value
    // between -2 and 2, so about six cells in ten compare equal to zero.
    std::vector<float> cells(512);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> value(-2, 2);
    std::uniform_int_distribution<std::uint32_t> payload(1, 0x3FFFFF);
    for (float& c : cells) {
        const int k = kind(random);
        if (k < 5) {
            c = 0.0f;
        } else if (k == 5) {
            c = -0.0f;
        } else if (k == 6) {
            // 0x7FC00000 sets all exponent bits and the top mantissa bit, so the result is a quiet
            // NaN whatever the payload puts in the 22 bits below. The shift binds tighter than the
            // or, so the random low bit lands in bit 31, the sign.
            const std::uint32_t bits = 0x7FC00000u | payload(random) | (random() & 1u) << 31;
            // The pattern is copied as bytes because a numeric conversion from the integer would
            // produce an ordinary number instead of this NaN.
            std::memcpy(&c, &bits, 4);
        } else {
            c = value(random);
        }
    }
    return cells;
}

// The data volume the selection importer must leave as it is: its
// dimensions, scale and the very bricks it holds.
struct DataSnapshot {
    std::uint32_t width, height, depth;
    Vector scale;
    // Addresses are kept, not contents, so a brick replaced by an equal copy still counts as a
    // change. The snapshot holds no references to the bricks and must not be used to read them
    // later.
    std::vector<const DataBrick*> bricks;

    explicit DataSnapshot(const DataVolume& v)
        : width(v.width()), height(v.height()), depth(v.depth()), scale(v.scale) {
        v.forEachBlock([this](std::uint32_t, std::uint32_t, std::uint32_t, const DataBrick& b) { bricks.push_back(&b); });
    }
    // The brick lists are compared element by element, so equality also requires the same number
    // of blocks and the same brick in each place.
    bool operator==(const DataSnapshot& o) const {
        return width == o.width && height == o.height && depth == o.depth && scale == o.scale && bricks == o.bricks;
    }
};

// Fixture that holds one environment, a view that counts its updates and an importer bound to that
// environment. Members are destroyed in reverse order, so the importer, which was created with a
// reference to env, goes before env does; keep it declared last.
class SelectionImporterTest : public testing::Test {
protected:
    // The importer is created in the initialiser list, before the volumes are sized in the body.
    // It therefore has to look up the volumes when it imports, not when it is created.
    SelectionImporterTest() : importer(sharedPlugin("brick_selection_importer").create<Importer>(env)) {
        env.views.insert(&view);
        // A data volume of other dimensions than the pairs below, with content.
        captureConsole([this] { env.resizeVolumes(24, 8, 8); });
        // A width of 24 gives three blocks, and voxel 16 begins the last one. The brick gives the
        // data volume something to lose if the importer touched it.
        env.currentDataVolume().setBrick(16, 0, 0, DataVolume::Ref(dataCells(9).data()));
        // A scale of 3 occurs in none of the pairs, so a scale left alone can be told from one
        // that was set, including one set to the default of 1.
        env.currentDataVolume().scale = Vector(3, 3, 3);
        env.currentSelectionVolume().scale = Vector(3, 3, 3);
    }

    // Runs one import with the console captured and the progress sampled through the callback. The
    // capture must exist before Import is called, or the first messages would be missed. The
    // callback uses the fixture's importer, so the returned capture must not outlive the fixture.
    std::unique_ptr<ConsoleCapture> import(const std::string& name) {
        auto console = std::make_unique<ConsoleCapture>([this] { return importer->GetProgress(); });
        importer->Import(name);
        return console;
    }

    // Writes the two files of a pair under one stem and returns the path of the brick file, which
    // is the one handed to the importer. The header text is written as given, so a test can make
    // it disagree with the records.
    std::string pair(const std::string& headerText, const std::string& records, const std::string& stem = "s") {
        const std::string name = folder / (stem + ".selectionvolume.brk");
        writeFile(folder / (stem + ".selectionvolume.xml"), headerText);
        writeFile(name, records);
        return name;
    }

    ScratchFolder folder;
    TestEnvironment env;
    CountingView view;
    std::unique_ptr<Importer> importer;
};

// The match is on the end of the name and ignores case. No dot is needed before "selectionvolume",
// but "volume.brk" alone is too short, and the header file of a pair is not accepted in place of
// its brick file.
TEST_F(SelectionImporterTest, AcceptsSelectionPairNamesOnly) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"/data/Head.SELECTIONVOLUME.BRK", true}, {"myselectionvolume.brk", true},
        {"head.selectionvolume.xml", false},      {"head.datavolume.brk", false},
        {"volume.brk", false},                    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(importer->CanImport(c.name), c.accepted) << c.name;
    // Asking about names must not count as the start of an import.
    EXPECT_EQ(importer->GetProgress(), 0.0f);
    // The data importer has to refuse the same name, so that a selection pair is claimed by one
    // importer only.
    auto dataImporter = sharedPlugin("brick_data_importer").create<Importer>(env);
    EXPECT_FALSE(dataImporter->CanImport("head.selectionvolume.brk"));
}

// Only the selection volume is resized (one set of resize lines), filled and
// given the scale; the data volume keeps its size, scale and bricks.
TEST_F(SelectionImporterTest, ImportsFourRecordsWithExactConsoleAndProgress) {
    // The snapshot has to be taken before the import, as it is the reference for the last check of
    // the test.
    const DataSnapshot data(env.currentDataVolume());
    const std::string name = pair(header("x='16' y='16' z='8'", "x='1' y='0.5' z='2'", "4", "s.selectionvolume.brk"),
                                  record(0, 0, 0, selectionCells(1)) + record(8, 0, 0, selectionCells(2)) +
                                      record(0, 8, 0, selectionCells(3)) + record(8, 8, 0, selectionCells(4)));
    const auto console = import(name);
    EXPECT_EQ(console->out(), "Loading file: " + name + " ... \nVolume dimensions: (16,16,8)\n" +
                                  resizeLines(16, 16, 8) +
                                  "  0 %\r  25 %\r  50 %\r  75 %\r  100 %\rSuccess loading file.\n\n");
    EXPECT_EQ(console->err(), "");
    // Four records move the progress in steps of a quarter; the first sample is 0 and the last 1,
    // matching the five percentages printed.
    EXPECT_EQ(console->progressSamples(), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(importer->GetProgress(), 1.0f);
    EXPECT_EQ(view.updates, 1);

    const SelectionVolume& s = env.currentSelectionVolume();
    EXPECT_EQ(s.scale, Vector(1, 0.5, 2));
    EXPECT_TRUE(sameBits(s.brickAt(0, 0, 0)->cells, selectionCells(1).data()));
    EXPECT_TRUE(sameBits(s.brickAt(8, 0, 0)->cells, selectionCells(2).data()));
    EXPECT_TRUE(sameBits(s.brickAt(0, 8, 0)->cells, selectionCells(3).data()));
    // Any voxel of a block finds its brick: (15,15,7) lies in the block that starts at (8,8,0),
    // where the fourth record was placed.
    EXPECT_TRUE(sameBits(s.brickAt(15, 15, 7)->cells, selectionCells(4).data()));
    // The expected value, 4.998046875, has an exact float form, so no tolerance is needed. It can
    // only be reached if the tree takes the last record into account.
    EXPECT_EQ(s.octree().root().maximum, 4 + 511.0f / 512.0f);
    EXPECT_TRUE(DataSnapshot(env.currentDataVolume()) == data);
}

// Same dimensions: no resize lines, and the selection is emptied before the
// records are placed.
TEST_F(SelectionImporterTest, ImportingOverASelectionOfTheSameSizeReplacesIt) {
    // The old brick sits in the second block, for which the pair has no record. Only emptying the
    // volume can remove it, since no record overwrites it.
    env.currentSelectionVolume().setBrick(8, 0, 0, SelectionVolume::Ref(selectionCells(7).data()));
    const std::string name = pair(header("x='24' y='8' z='8'", "", "1", "s"), record(0, 0, 0, selectionCells(5)));
    const auto console = import(name);
    EXPECT_EQ(console->out(), "Loading file: " + name +
                                  " ... \nVolume dimensions: (24,8,8)\n  0 %\r  100 %\rSuccess loading file.\n\n");
    const SelectionVolume& s = env.currentSelectionVolume();
    EXPECT_TRUE(sameBits(s.brickAt(0, 0, 0)->cells, selectionCells(5).data()));
    EXPECT_TRUE(s.brickAt(8, 0, 0)->box.isEmpty());
    // The header gives no scale, and the result is 1 on each axis and not the 3 set by the
    // fixture, so the old scale does not survive an import.
    EXPECT_EQ(s.scale, Vector(1, 1, 1));
    EXPECT_EQ(env.currentDataVolume().scale, Vector(3, 3, 3));
}

// The rows of the importer's bad-input table that concern the pair as the
// selection importer reads it. A refused pair leaves both volumes as they
// were and progress at 0; a lenient one fills the selection with what it can.
TEST_F(SelectionImporterTest, BadPairsAreRefusedOrReadLeniently) {
    // A valid header for two blocks and two records, shared by the rows whose fault lies in the
    // brick file or its absence.
    const std::string good = header("x='16' y='8' z='8'", "", "2", "s");
    // Record lengths explain the byte counts: a selection record is 12 + 512 * 4 = 2060 bytes, so
    // cutting one byte leaves 2059. A data record is 12 + 512 * 16 = 8204 bytes, which is three
    // selection records (6180) and 2024 bytes more. In the oversized row each axis has 2^29
    // blocks, 2^87 in all, which no 64-bit count can hold; the 18.4 EB in the message is 2^64
    // bytes, rounded.
    const struct {
        const char* title;
        // An absent value differs from an empty string, which would create an empty file.
        std::optional<std::string> headerText;  // nothing: no header file
        std::optional<std::string> records;     // nothing: no brick file
        std::string out;                        // after the "Loading file" line; NAME is the brick file
        std::string err;                        // NAME and HEADER stand for the pair's files
        std::string thrown;
        int bricksInstalled;  // -1: refused, the Environment unchanged
    } cases[] = {
        {"header missing", std::nullopt, record(0, 0, 0, selectionCells(1)), "", "Cannot open header file: HEADER\n",
         "", -1},
        {"header not XML", std::string("size 64 64 64\n"), record(0, 0, 0, selectionCells(1)), "",
         "Invalid header file: HEADER\n", "", -1},
        {"size negative", header("x='-8' y='8' z='8'", "", "1", "s"), record(0, 0, 0, selectionCells(1)), "",
         "Invalid header file: HEADER: size x is negative (-8)\n", "", -1},
        {"brick file missing", good, std::nullopt, "", "Cannot open brick file: NAME\n", "", -1},
        {"entity error", header("x='16' y='8' z='8'", "", "1 & 2", "s"), record(0, 0, 0, selectionCells(1)), "",
         "Found invalid entity reference: 1 & 2\n", "Found invalid entity reference: 1 & 2.", -1},
        {"too large to hold", header("x='4294967295' y='4294967295' z='4294967295'", "", "1", "s"),
         record(0, 0, 0, selectionCells(1)), "", "",
         "a selection volume of 4294967295 x 4294967295 x 4294967295 voxels with 1 bricks needs 18.4 EB", -1},
        {"record cut short", good, record(0, 0, 0, selectionCells(1)) + record(8, 0, 0, selectionCells(2)).substr(0, 2059),
         "", "Incomplete brick file: NAME (ends 2059 bytes into record 2; its header declares 2 records)\n", "", -1},
        // A data record is three selection records and part of a fourth.
        {"a data record read as selection records", good, record(0, 0, 0, dataCells(1)), "",
         "Incomplete brick file: NAME (ends 2024 bytes into record 4; its header declares 2 records)\n", "", -1},
        {"records outside the volume", good,
         record(16, 0, 0, selectionCells(1)) + record(8, 7, 7, selectionCells(2)),
         "Volume dimensions: (16,8,8)\n" + resizeLines(16, 8, 8) + "  0 %\r  50 %\r  100 %\rSuccess loading file.\n\n",
         "Ignored 1 record outside the volume (16 x 8 x 8 voxels) in brick file: NAME\n", "", 1},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Each row gets its own environment, so nothing an earlier row installed or left unchanged
        // can affect the next.
        TestEnvironment target;
        CountingView targetView;
        target.views.insert(&targetView);
        captureConsole([&] { target.resizeVolumes(8, 8, 8); });
        target.currentSelectionVolume().setBrick(0, 0, 0, SelectionVolume::Ref(selectionCells(9).data()));
        // The address of the old brick is kept so that a refused import can be shown to have left
        // that very brick in place.
        const SelectionBrick* before = target.currentSelectionVolume().brickAt(0, 0, 0).get();
        const DataSnapshot data(target.currentDataVolume());

        // All rows share the scratch folder, so each takes its own stem. With a common one, a row
        // that leaves out a file would find the file of an earlier row.
        const std::string stem = "bad" + std::to_string(row++);
        const std::string name = folder / (stem + ".selectionvolume.brk");
        const std::string headerName = brickfile::headerFileName(name);
        if (c.headerText) writeFile(headerName, *c.headerText);
        if (c.records) writeFile(name, *c.records);
        // Puts the real paths into the expected text, for each occurrence of both placeholders.
        // The search goes on behind the inserted path, so a path that itself contained the
        // placeholder could not cause an endless loop.
        const auto replaced = [&](std::string text) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"HEADER", headerName}, {"NAME", name}})
                for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                    text.replace(at, from.size(), to);
            return text;
        };

        auto selectionImporter = sharedPlugin("brick_selection_importer").create<Importer>(target);
        std::string thrown;
        const ConsoleText console = captureConsole([&] {
            // The exception is caught inside the capture, so the messages printed before the throw
            // can still be compared. Any other exception type escapes and fails the test.
            try {
                selectionImporter->Import(name);
            } catch (const Exception& e) {
                thrown = e.what();
            } catch (const std::bad_alloc& e) {
                const std::string what = e.what();
                // The text after " of memory" is left out of the comparison. If the phrase is
                // absent, find returns npos and substr keeps the whole message.
                thrown = what.substr(0, what.find(" of memory"));
            }
        });
        EXPECT_EQ(console.out, "Loading file: " + name + " ... \n" + c.out);
        EXPECT_EQ(console.err, replaced(c.err));
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_TRUE(DataSnapshot(target.currentDataVolume()) == data);
        const SelectionVolume& s = target.currentSelectionVolume();
        if (c.bricksInstalled < 0) {
            EXPECT_EQ(s.width(), 8u);
            // Equal addresses mean the brick was neither replaced nor copied, which equal cells
            // alone would not show.
            EXPECT_EQ(s.brickAt(0, 0, 0).get(), before);
            EXPECT_EQ(selectionImporter->GetProgress(), 0.0f);
            EXPECT_EQ(targetView.updates, 0);
            continue;
        }
        // In the lenient row x = 16 is one past the last voxel, 15, so that record is dropped. The
        // other record names (8,7,7), which is inside the second block though not at its corner,
        // and is installed: one brick in all.
        int installed = 0;
        s.forEachBlock([&](std::uint32_t, std::uint32_t, std::uint32_t, const SelectionBrick& b) {
            installed += !b.box.isEmpty();
        });
        EXPECT_EQ(installed, c.bricksInstalled);
        EXPECT_EQ(selectionImporter->GetProgress(), 1.0f);
        EXPECT_EQ(targetView.updates, 1);
    }
}

// A selection written by the exporter and read back is the same selection:
// re-exported, it gives the same two files byte for byte.
TEST(SelectionPairRoundTrip, ExportThenImportRestoresEveryBrickBitForBit) {
    // The fixed seed repeats the same sequence in each run, so a failing round can be reproduced
    // by its number.
    std::mt19937 random(20261223);
    // Sizes from 1 to 40 give one to five blocks on an axis, and most of them leave the last block
    // only partly covered by the volume.
    std::uniform_int_distribution<std::uint32_t> dimension(1, 40);
    // The exponent is drawn evenly, so the scale factors range from 0.001 to 1000 and test how
    // well the header's text keeps a float.
    std::uniform_real_distribution<float> logScale(-3, 3);
    std::bernoulli_distribution occupied(0.4);
    ScratchFolder folder;
    // The libraries are loaded before the loop and so outlive the exporters, importers and
    // environments used in it, whose code or bricks may come from them.
    const auto exporterLibrary = loadPlugin("brick_selection_exporter");
    const auto importerLibrary = loadPlugin("brick_selection_importer");
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t w = dimension(random), h = dimension(random), d = dimension(random);
        TestEnvironment source;
        captureConsole([&] { source.resizeVolumes(w, h, d); });
        SelectionVolume& volume = source.currentSelectionVolume();
        volume.scale = Vector(std::pow(10.0f, logScale(random)), 1.0f, std::pow(10.0f, logScale(random)));
        volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const SelectionBrick&) {
            // Block coordinates are multiplied by 8, the edge of a brick, because setBrick takes a
            // voxel position.
            if (occupied(random)) volume.setBrick(bx * 8, by * 8, bz * 8, SelectionVolume::Ref(randomSelectionCells(random).data()));
        });

        const std::string first = folder / "first.selectionvolume.brk";
        const std::string second = folder / "second.selectionvolume.brk";
        TestEnvironment target;
        const ConsoleText console = captureConsole([&] {
            // The order is fixed: the importer needs the first pair complete, and the second
            // export needs the target that the importer has filled.
            exporterLibrary->create<Exporter>(source)->Export(first);
            auto importer = importerLibrary->create<Importer>(target);
            importer->Import(first);
            EXPECT_EQ(importer->GetProgress(), 1.0f);
            exporterLibrary->create<Exporter>(target)->Export(second);
        });
        // The checks below make sense only for an import without complaints, so the test stops
        // here if there was any.
        ASSERT_EQ(console.err, "");
        const SelectionVolume& back = target.currentSelectionVolume();
        ASSERT_TRUE(back.hasDimensions(w, h, d));
        // The target was never resized by the test, so a width of 0 shows that the importer left
        // the data volume unsized.
        EXPECT_EQ(target.currentDataVolume().width(), 0u);
        volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const SelectionBrick& original) {
            const SelectionBrick& restored = *back.brickAt(bx * 8, by * 8, bz * 8);
            // A brick with an empty box only has to come back empty. Its cells may include -0.0,
            // which counts as empty, so they are not compared bit by bit.
            if (original.box.isEmpty())
                EXPECT_TRUE(restored.box.isEmpty());
            else
                EXPECT_TRUE(sameBits(original.cells, restored.cells)) << "block " << bx << "," << by << "," << bz;
        });
        EXPECT_EQ(readFile(second), readFile(first));
        std::string firstHeader = readFile(folder / "first.selectionvolume.xml");
        // The headers may differ only in the file name they state. The 15 characters replaced are
        // the tag, 10, and "first", 5.
        firstHeader.replace(firstHeader.find("<filename>first"), 15, "<filename>second");
        EXPECT_EQ(readFile(folder / "second.selectionvolume.xml"), firstHeader);
    }
}

// A replacement of a selection pair whose writer died after its journal
// said "commit" is completed by the selection importer before it reads, as
// by the data importer.
TEST(SelectionImporterRecovery, CompletesAnInterruptedReplacementBeforeReading) {
    // The old pair is 8 voxels deep with a brick at z = 0, the waiting one 16 deep with a brick at
    // z = 8, so the dimensions alone tell which pair was read.
    ScratchFolder folder;
    const std::string name = folder / "s.selectionvolume.brk";
    writeFile(name, record(0, 0, 0, selectionCells(1)));
    writeFile(folder / "s.selectionvolume.xml", header("x='8' y='8' z='8'", "", "1", "s.selectionvolume.brk"));
    const std::string stem = ".brickvis-deadwriter01";
    writeFile(folder / (stem + ".bricks"), record(0, 0, 8, selectionCells(2)));
    writeFile(folder / (stem + ".header"), header("x='8' y='8' z='16'", "", "1", "s.selectionvolume.brk"));
    // A file's identity is its device and inode number, which exist only once the file does. The
    // waiting files must therefore be written before this is called, and must not be recreated
    // afterwards.
    const auto identity = [&](const std::string& file) {
        // The keyword is needed here because stat is also the name of the function called below.
        struct stat info {};
        EXPECT_EQ(::stat((folder / file).c_str(), &info), 0);
        return filesafety::FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    };
    // In the journal, first stands for the brick file and second for the header, and the new
    // identities must follow the same order.
    filesafety::Journal journal;
    journal.first = "s.selectionvolume.brk";
    journal.second = "s.selectionvolume.xml";
    journal.newFirst = identity(stem + ".bricks");
    journal.newSecond = identity(stem + ".header");
    // The journal goes under the bare stem, next to the two waiting files that share it, and holds
    // their names' targets and identities.
    writeFile(folder / stem, filesafety::encodeJournal(journal));

    TestEnvironment env;
    auto importer = sharedPlugin("brick_selection_importer").create<Importer>(env);
    const ConsoleText console = captureConsole([&] { importer->Import(name); });
    EXPECT_EQ(console.err, "Completed an interrupted replacement of brick file: " + name + "\n");
    EXPECT_EQ(importer->GetProgress(), 1.0f);
    EXPECT_TRUE(env.currentSelectionVolume().hasDimensions(8, 8, 16));
    EXPECT_TRUE(sameBits(env.currentSelectionVolume().brickAt(0, 0, 8)->cells, selectionCells(2).data()));
    // The journal must be gone after the recovery, or a later import would find the replacement
    // still pending.
    EXPECT_FALSE(std::filesystem::exists(folder / stem));
}

}  // namespace
