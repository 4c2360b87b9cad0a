/*
 * Drives the data and selection exporter plugins inside the test program and checks the brick
 * file, the header, the console lines and the reported progress. A test sizes the volumes of the
 * fixture's environment, places bricks, then calls exportWith, whose returned capture holds the
 * console text and progress samples of that export. The later tests look at what an export may
 * replace and how it fails: with one error line, the old files left as they were and no temporary
 * file behind.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "BrickFileTestSupport.h"
#include "FileKinds.h"
#include "TestHost.h"

namespace {

class ExporterTest : public testing::Test {
protected:
    ExporterTest()
        : dataExporter(sharedPlugin("brick_data_exporter").create<Exporter>(env)),
          selectionExporter(sharedPlugin("brick_selection_exporter").create<Exporter>(env)) {}

    std::unique_ptr<ConsoleCapture> exportWith(Exporter& exporter, const std::string& name) {
        // The callback keeps a reference to the exporter, so the exporter must outlive the
        // returned capture. It lets the capture sample progress while the export is running, not
        // just at its end.
        auto console = std::make_unique<ConsoleCapture>([&exporter] { return exporter.GetProgress(); });
        exporter.Export(name);
        return console;
    }

    void resize(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        // Keeps the resize lines out of the console text that a test later compares.
        ConsoleCapture quiet;
        env.resizeVolumes(w, h, d);
    }

    ScratchFolder folder;
    // Declared before the exporters, so it exists when they are created from it and is destroyed
    // after them.
    TestEnvironment env;
    std::unique_ptr<Exporter> dataExporter;
    std::unique_ptr<Exporter> selectionExporter;
};

// Files an export left behind under a temporary name.
int temporariesIn(const std::filesystem::path& folder) {
    // Looks at this one folder and not below it, so pass the folder that holds the pair. rfind
    // with start 0 matches only at the beginning of the name.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".brickvis-", 0) == 0) ++count;
    return count;
}

TEST_F(ExporterTest, EachAcceptsOnlyItsOwnSuffix) {
    EXPECT_EQ(dataExporter->GetProgress(), 0.0f);
    EXPECT_EQ(selectionExporter->GetProgress(), 0.0f);
    EXPECT_TRUE(dataExporter->CanExport("x/Head.DataVolume.BRK"));
    EXPECT_FALSE(dataExporter->CanExport("head.selectionvolume.brk"));
    EXPECT_TRUE(selectionExporter->CanExport("HEAD.SELECTIONVOLUME.BRK"));
    EXPECT_FALSE(selectionExporter->CanExport("head.datavolume.brk"));
    EXPECT_FALSE(dataExporter->CanExport("a.brk"));
}

TEST_F(ExporterTest, WritesTheWorkedExampleHeader) {
    resize(256, 256, 128);
    env.currentDataVolume().scale = Vector(1, 1, 2);
    const DataVolume::Ref brick(dataCells(1).data());
    // Fills the first two layers of 32 x 32 blocks: i = 1055 gives x = 248, y = 0, z = 8. The same
    // brick is placed 2048 times, and each placing must give a record of its own.
    for (std::uint32_t i = 0; i < 2048; ++i)
        env.currentDataVolume().setBrick(8 * (i % 32), 8 * (i / 32 % 32), 8 * (i / 1024), brick);
    const std::string name = folder / "head.datavolume.brk";
    const auto console = exportWith(*dataExporter, name);
    EXPECT_EQ(readFile(folder / "head.datavolume.xml"),
              "<volume>\n"
              "\t<blocks>2048</blocks>\n"
              "\t<filename>head.datavolume.brk</filename>\n"
              "\t<scale x='1' y='1' z='2'/>\n"
              "\t<size x='256' y='256' z='128'/>\n"
              "</volume>\n");
    // 2048 records of 12 + 512 * 16 = 8204 bytes.
    EXPECT_EQ(std::filesystem::file_size(name), 16801792u);
    // One progress line for each of the 32 * 32 * 16 block positions, also for the 14336 that hold
    // no brick.
    EXPECT_EQ(std::count(console->out().begin(), console->out().end(), '\r'), 16384);
    EXPECT_EQ(console->err(), "");
    EXPECT_EQ(dataExporter->GetProgress(), 1.0f);
}

TEST_F(ExporterTest, WritesExactBytesAndConsoleForASmallDataVolume) {
    resize(16, 8, 8);
    env.currentDataVolume().scale = Vector(0.3, 1.2345678, 123456789);
    std::vector<DataCell> cells(512);
    cells[5] = {0, 0, 0, -1};
    // A NaN never compares equal to itself, so the record is checked as bytes; the value must pass
    // through the export with its bits unchanged.
    cells[448] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    env.currentDataVolume().setBrick(8, 0, 0, DataVolume::Ref(cells.data()));
    const std::string name = folder / "small.datavolume.brk";
    const auto console = exportWith(*dataExporter, name);
    // Two progress lines for two block positions, both 0 % because z is 0 for each. The empty
    // position gives a line but no record.
    EXPECT_EQ(console->out(), "Saving file: " + name +
                                  " ... \nVolume dimensions: (16,8,8)\n  0 %\r  0 %\rSuccess saving file.\n\n");
    EXPECT_EQ(console->outFlushes(), 4);
    EXPECT_EQ(readFile(name), record(8, 0, 0, cells));
    EXPECT_EQ(readFile(folder / "small.datavolume.xml"),
              header("x='16' y='8' z='8'", "x='0.3' y='1.23457' z='1.23457e+08'", "1", "small.datavolume.brk"));
    EXPECT_EQ(temporariesIn(folder.path()), 0);
}

TEST_F(ExporterTest, WritesSelectionRecordsOf2060Bytes) {
    resize(8, 8, 16);
    std::vector<float> cells(512, 0.0f);
    // The last cell is the one set, so a record cut short or shifted would not match. The block at
    // z = 8 of 16 gives the 50 % below.
    cells[511] = 0.75f;
    env.currentSelectionVolume().setBrick(0, 0, 8, SelectionVolume::Ref(cells.data()));
    const std::string name = folder / "s.selectionvolume.brk";
    const auto console = exportWith(*selectionExporter, name);
    EXPECT_EQ(readFile(name), record(0, 0, 8, cells));
    EXPECT_EQ(readFile(folder / "s.selectionvolume.xml"),
              header("x='8' y='8' z='16'", "x='1' y='1' z='1'", "1", "s.selectionvolume.brk"));
    EXPECT_EQ(console->out(), "Saving file: " + name +
                                  " ... \nVolume dimensions: (8,8,16)\n  0 %\r  50 %\rSuccess saving file.\n\n");
}

TEST_F(ExporterTest, ProgressDependsOnZAloneForEveryBrickPosition) {
    resize(16, 16, 16);
    env.currentDataVolume().setBrick(8, 8, 8, DataVolume::Ref(dataCells(1).data()));
    const std::string name = folder / "p.datavolume.brk";
    const auto console = exportWith(*dataExporter, name);
    const std::string out = console->out();
    // Progress is z / depth for each position: four positions at 0 / 16 and four at 8 / 16. It
    // reaches 1 only once the export has finished.
    EXPECT_EQ(out.substr(out.find("  0 %")), "  0 %\r  0 %\r  0 %\r  0 %\r  50 %\r  50 %\r  50 %\r  50 %\r"
                                             "Success saving file.\n\n");
    EXPECT_EQ(console->progressSamples(), (std::vector<float>{0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(dataExporter->GetProgress(), 1.0f);
}

TEST_F(ExporterTest, EmptyVolumesGiveAnEmptyBrickFile) {
    const struct {
        std::uint32_t w, h, d;
        const char* lines;
    } cases[] = {{16, 8, 8, "  0 %\r  0 %\r"}, {8, 8, 0, ""}};
    // A depth of 0 leaves no block position at all, hence no progress line, yet the export still
    // succeeds and writes both files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        resize(c.w, c.h, c.d);
        const std::string name = folder / "e.datavolume.brk";
        const auto console = exportWith(*dataExporter, name);
        const std::string dims =
            "(" + std::to_string(c.w) + "," + std::to_string(c.h) + "," + std::to_string(c.d) + ")";
        EXPECT_EQ(console->out(), "Saving file: " + name + " ... \nVolume dimensions: " + dims + "\n" + c.lines +
                                      "Success saving file.\n\n");
        EXPECT_EQ(readFile(name), "");
        EXPECT_NE(readFile(folder / "e.datavolume.xml").find("<blocks>0</blocks>"), std::string::npos);
    }
}

TEST_F(ExporterTest, FileNamePartIsEscapedAndReadsBack) {
    resize(8, 8, 8);
    const std::string stem = "a&b<c>";
    std::filesystem::create_directory(folder / "x\\y");
    const std::string name = folder / ("x\\y/" + stem + ".datavolume.brk");
    // The returned capture is dropped at once, which ends it before the importer's own capture
    // starts.
    exportWith(*dataExporter, name);
    EXPECT_EQ(readFile(folder / ("x\\y/" + stem + ".datavolume.xml")),
              header("x='8' y='8' z='8'", "x='1' y='1' z='1'", "0", "a&amp;b&lt;c&gt;.datavolume.brk"));
    auto importer = sharedPlugin("brick_data_importer").create<Importer>(env);
    ConsoleCapture console;
    importer->Import(name);
    EXPECT_EQ(importer->GetProgress(), 1.0f);
    EXPECT_EQ(console.err(), "");
}

// Replacing a pair keeps what the old files were: a link stays a link to
// the file it names, and a file keeps its permissions.
// A link at either name of the pair is replaced by the new file and its
// target is left as it was; a regular file replaced keeps its permissions.
TEST_F(ExporterTest, ReplacesLinksAtThePairsNamesAndKeepsPermissionsOfFiles) {
    namespace fs = std::filesystem;
    resize(8, 8, 8);
    env.currentDataVolume().setBrick(0, 0, 0, DataVolume::Ref(dataCells(1).data()));
    fs::create_directory(folder / "elsewhere");
    const std::string target = folder / "elsewhere/precious";
    writeFile(target, "precious");
    const std::string bricks = folder / "x.datavolume.brk";
    const std::string header = folder / "x.datavolume.xml";
    // Both names lead to the same file, so writing through either link would change its text.
    fs::create_symlink(target, bricks);
    fs::create_symlink(target, header);
    exportWith(*dataExporter, bricks);
    EXPECT_FALSE(fs::is_symlink(bricks));
    EXPECT_FALSE(fs::is_symlink(header));
    EXPECT_EQ(readFile(bricks), record(0, 0, 0, dataCells(1)));
    EXPECT_EQ(readFile(target), "precious");

    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The brick file is a regular one by now; the export that replaces it has to carry over this
    // mode, read and write for the owner and read for the group.
    fs::permissions(bricks, kept);
    const auto console = exportWith(*dataExporter, bricks);
    EXPECT_EQ(console->err(), "");
    EXPECT_EQ(fs::status(bricks).permissions(), kept);
    EXPECT_EQ(temporariesIn(folder.path()), 0);
}

// At either name of the pair an export replaces only a regular file,
// nothing, or a link (the link itself) to a regular file or to nothing.
// Anything else is refused in one line before a record is written, and the
// folder stays as it was.
TEST_F(ExporterTest, ReplacesOnlyFilesAndLinksToFilesOrToNothing) {
    resize(8, 8, 8);
    env.currentDataVolume().setBrick(0, 0, 0, DataVolume::Ref(dataCells(1).data()));
    for (const FileKind& kind : fileKinds()) {
        for (const bool atHeader : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + " at the " + (atHeader ? "header's" : "brick file's") + " name");
            const ScratchFolder scratch;
            const std::string bricks = scratch / "k.datavolume.brk";
            const std::string header = scratch / "k.datavolume.xml";
            const std::string taken = atHeader ? header : bricks;
            // A kind that cannot be made on this machine is reported and skipped, so it does not
            // fail the test.
            if (!kind.make(taken)) {
                std::printf("skipped (%s): it cannot be made here\n", kind.name);
                continue;
            }
            auto before = entriesIn(scratch.path());
            const auto console = exportWith(*dataExporter, bricks);
            if (*kind.refusal != '\0') {
                EXPECT_EQ(console->out(), "Saving file: " + bricks + " ... \nVolume dimensions: (8,8,8)\n");
                EXPECT_EQ(console->err(), std::string(atHeader ? "Cannot create header file: " + header
                                                               : "Cannot create brick file: " + bricks) +
                                              " (it is " + kind.refusal + ")\n");
                // The exporter is shared by all cases, so an earlier success may have left
                // progress at 1; each export has to start it over.
                EXPECT_LT(dataExporter->GetProgress(), 1.0f);
                EXPECT_EQ(entriesIn(scratch.path()), before);
                continue;
            }
            EXPECT_EQ(console->err(), "");
            EXPECT_EQ(readFile(bricks), record(0, 0, 0, dataCells(1)));
            // symlink_status does not follow links, so a link still in place would fail here.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(taken)));
            // The link's target is as it was, and nothing else is left.
            auto after = entriesIn(scratch.path());
            // The pair itself is new or changed, so both names are dropped before the rest is
            // compared.
            for (const char* name : {"k.datavolume.brk", "k.datavolume.xml"}) {
                before.erase(name);
                after.erase(name);
            }
            EXPECT_EQ(after, before);
        }
    }
}

// A failed export writes one error line and no success line, keeps progress
// below 1 and leaves the pair that was there before.
class ExporterFailureTest : public ExporterTest {
protected:
    // Leaves a good pair on disk and remembers its bytes. The brick is then changed from seed 1 to
    // seed 2, so a failed export that did replace the old brick file would be noticed.
    void SetUp() override {
        resize(8, 8, 8);
        env.currentDataVolume().setBrick(0, 0, 0, DataVolume::Ref(dataCells(1).data()));
        ConsoleCapture quiet;
        dataExporter->Export(name);
        oldBricks = readFile(name);
        oldHeader = readFile(headerName);
        env.currentDataVolume().setBrick(0, 0, 0, DataVolume::Ref(dataCells(2).data()));
    }

    void expectOldPair() {
        EXPECT_EQ(readFile(name), oldBricks);
        EXPECT_EQ(readFile(headerName), oldHeader);
    }

    const std::string name = folder / "f.datavolume.brk";
    const std::string headerName = folder / "f.datavolume.xml";
    std::string oldBricks;
    std::string oldHeader;
};

TEST_F(ExporterFailureTest, BrickFileThatCannotBeCreated) {
    std::filesystem::remove(name);
    // A folder in the brick file's place must stop the export before the header is replaced, or
    // the old header would be lost.
    std::filesystem::create_directory(name);
    const auto console = exportWith(*dataExporter, name);
    EXPECT_EQ(console->err(), "Cannot create brick file: " + name + " (it is a folder, not a regular file)\n");
    EXPECT_LT(dataExporter->GetProgress(), 1.0f);
    EXPECT_TRUE(std::filesystem::is_directory(name));
    EXPECT_EQ(readFile(headerName), oldHeader);
    EXPECT_EQ(temporariesIn(folder.path()), 0);
}

TEST_F(ExporterFailureTest, HeaderFileThatCannotBeCreated) {
    std::filesystem::remove(headerName);
    // Here the brick file's own name could be replaced, yet the old one must stay: a new brick
    // file beside no header would be half a pair.
    std::filesystem::create_directory(headerName);
    const auto console = exportWith(*dataExporter, name);
    // Refused before any record is written.
    EXPECT_EQ(console->out(), "Saving file: " + name + " ... \nVolume dimensions: (8,8,8)\n");
    EXPECT_EQ(console->err(), "Cannot create header file: " + headerName + " (it is a folder, not a regular file)\n");
    EXPECT_LT(dataExporter->GetProgress(), 1.0f);
    EXPECT_EQ(readFile(name), oldBricks);
    EXPECT_EQ(temporariesIn(folder.path()), 0);
}

// A name the system cannot create says why, before any record is written.
TEST_F(ExporterFailureTest, NameThatCannotBeCreatedSaysWhy) {
    // The second name treats the brick file made by SetUp as a folder. The third is 249 + 15 = 264
    // characters long, over the usual limit of 255 for one name.
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {folder / "no/such.datavolume.brk", "No such file or directory"},
        {folder / "f.datavolume.brk/inside.datavolume.brk", "Not a directory"},
        {folder / (std::string(249, 'n') + ".datavolume.brk"), "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto console = exportWith(*dataExporter, c.name);
        EXPECT_EQ(console->out(), "Saving file: " + c.name + " ... \nVolume dimensions: (8,8,8)\n");
        EXPECT_EQ(console->err(), "Cannot create brick file: " + c.name + " (" + c.reason + ")\n");
        EXPECT_LT(dataExporter->GetProgress(), 1.0f);
        expectOldPair();
        EXPECT_EQ(temporariesIn(folder.path()), 0);
    }
}

// A full disk, made by a file size limit in a child process.
TEST_F(ExporterFailureTest, WriteThatFailsHalfway) {
    // The limit holds for the whole process, and an ordinary process cannot raise a hard limit
    // again, so this runs only in the child that EXPECT_EXIT starts.
    const auto exportBeyondTheLimit = [this] {
        // By default this signal ends the process; ignored, it lets the write fail with an error
        // that the exporter can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // One data record is 8204 bytes, so a limit of 5000 stops the brick file partway, while
        // the short header would fit.
        limit.rlim_cur = limit.rlim_max = 5000;
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto console = exportWith(*dataExporter, name);
        return console->err() == "Cannot write brick file: " + name + " (File too large)\n" &&
               console->out().find("Success") == std::string::npos && dataExporter->GetProgress() < 1.0f &&
               temporariesIn(folder.path()) == 0;
    };
    // The child passes its verdict as exit status 0 or 1, and _Exit ends it without running exit
    // handlers or static destructors. The parent then checks the old pair, since both processes
    // work on the same folder.
    EXPECT_EXIT(std::_Exit(exportBeyondTheLimit() ? 0 : 1), testing::ExitedWithCode(0), "");
    expectOldPair();
}

}  // namespace
