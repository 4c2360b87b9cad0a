// convert and info of volume files from the command line: the window, the
// streamed pair against the exporter's, the descriptions info gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "hosting/HostSession.h"
#include "voxels/Selection.h"
#include "voxels/ValueWindow.h"
#include "voxels/VoxelField.h"

namespace fs = std::filesystem;

namespace {

template <typename T>
std::string bytesOf(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// A volume of w * h * d float values.
struct Values {
    std::uint32_t width, height, depth;
    std::vector<float> values;
};

// A dense volume: noise everywhere. A sparse one: two blobs in a field of
// zeros, so most bricks are empty and left out.
Values volumeOf(bool dense, std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(1.0f, 1000.0f);
    std::vector<float> values(std::size_t(w) * h * d, 0.0f);
    for (std::uint32_t z = 0; z < d; ++z)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool blob = (x < 5 && y < 4 && z > 9) || (x > 15 && y > 12 && z < 3);
                values[(std::size_t(z) * h + y) * w + x] = dense || blob ? noise(random) : 0.0f;
            }
    return {w, h, d, values};
}

// One voxel of value 7 inside every other block of the first row, with
// room around it, so that the stored bricks alternate with empty ones.
Values dotsOf(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    std::vector<float> values(std::size_t(w) * h * d, 0.0f);
    for (std::uint32_t x = 3; x < w; x += 16) values[(std::size_t(3) * h + 3) * w + x] = 7.0f;
    return {w, h, d, values};
}

// Noise in bands 12 voxels wide, 256 apart along x, zeros between them.
Values bandsOf(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    Values v = volumeOf(true, w, h, d);
    for (std::size_t i = 0; i < v.values.size(); ++i)
        if (i % w % 256 >= 12) v.values[i] = 0.0f;
    return v;
}

// The pair the data exporter plug-in writes for the values mapped through
// the window (the data's range when none is given), loaded whole.
void exportValues(const Values& v, std::optional<ValueWindow> window, const Vector& scale, const fs::path& pair) {
    if (!window) window = windowOf(rangeOf(v.values.data(), v.values.size()));
    ScalarField field(v.width, v.height, v.depth);
    mapToW(v.values.data(), v.values.size(), *window, field.values.data());
    const ConsoleCapture quiet;
    HostSession session;
    loadField(session.environment(), field, scale);
    session.exportVolume(pair.string());
}

// A header with its brick file's name taken out.
std::string headerOf(const fs::path& pair) {
    std::string header = readFile(fs::path(pair).replace_extension(".xml"));
    const std::string name = pair.filename().string();
    return header.replace(header.find(name), name.size(), "NAME");
}

ProgramRun run(const fs::path& folder, const std::vector<std::string>& args) { return runBrickvis(args, folder); }

}  // namespace

// convert writes the bytes the exporter writes for the volume loaded
// whole, whether it reads the file whole (the data's range) or slab by
// slab (a given range, --stream): dense and sparse, sizes that are no
// multiple of 8 on any axis, the default window and a given one, raw and
// NRRD input (raw also big-endian after an offset), rows of alternating
// stored and empty bricks, and slabs of
// several batches of rows (rows of half a megabyte of records).
TEST(HostConvertStream, WritesTheExportersBytes) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    struct Case {
        const char* name;
        Values volume;
        std::optional<ValueWindow> window;
        Vector scale;
        std::vector<std::string> options;
        std::size_t records;
    } cases[] = {
        {"dense", volumeOf(true, 21, 19, 13), {}, Vector(1, 1, 1), {}, 3 * 3 * 2},
        // One block holds one blob, four the other (with their gradients).
        {"sparse", volumeOf(false, 21, 19, 13), {}, Vector(1, 1, 1), {}, 5},
        {"sparse with a range", volumeOf(false, 21, 19, 13), ValueWindow{100, 500}, Vector(1, 1, 1),
         {"--range", "100:500"}, 5},
        {"dense with a scale", volumeOf(true, 21, 19, 13), {}, Vector(1, 2, 0.5f), {"--scale", "1,2,0.5"}, 3 * 3 * 2},
        {"alternating bricks", dotsOf(260, 9, 10), {}, Vector(1, 1, 1), {}, 17},
        // Per row the bricks of the three bands (two each, one for the last,
        // cut short by the edge) and the one before each band but the first
        // (its gradients reach into it).
        {"batches of rows", bandsOf(520, 70, 12), {}, Vector(1, 1, 1), {}, (2 + 3 + 2) * 9 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Values& v = c.volume;
        const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height) + "x" + std::to_string(v.depth);
        writeFile(folder / "v.raw", bytesOf(v.values));
        writeFile(folder / "v.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: " + std::to_string(v.width) + " " +
                                         std::to_string(v.height) + " " + std::to_string(v.depth) +
                                         "\nendian: little\nencoding: raw\n\n" + bytesOf(v.values));
        exportValues(v, c.window, c.scale, folder / "exported.datavolume.brk");
        const std::string exported = readFile(folder / "exported.datavolume.brk");
        EXPECT_EQ(exported.size(), c.records * 8204);
        std::string big = bytesOf(v.values);
        for (std::size_t i = 0; i < big.size(); i += 4) std::reverse(big.begin() + i, big.begin() + i + 4);
        writeFile(folder / "big.raw", "12345" + big);
        const std::vector<std::vector<std::string>> inputs = {
            {"v.raw", "--size", size, "--type", "f32"},
            {"big.raw", "--size", size, "--type", "f32", "--offset", "5", "--endian", "big"},
            {"v.nrrd"}};
        const std::vector<std::vector<std::string>> readings = {{}, {"--stream"}};
        for (const auto& input : inputs)
            for (const auto& reading : readings) {
                std::vector<std::string> args = {"convert"};
                for (const auto* part : {&input, &c.options, &reading}) args.insert(args.end(), part->begin(), part->end());
                args.push_back("out.datavolume.brk");
                SCOPED_TRACE(testing::PrintToString(args));
                const ProgramRun converted = run(folder, quietly(args));
                ASSERT_EQ(converted.status, 0) << converted.err;
                EXPECT_EQ(converted.err, "");
                EXPECT_TRUE(readFile(folder / "out.datavolume.brk") == exported);
                EXPECT_EQ(headerOf(folder / "out.datavolume.brk"), headerOf(folder / "exported.datavolume.brk"));
            }
    }
}

// A row of more stored bricks, each apart from the next, than one write
// takes pieces: every record is written, in order, each the same dot.
TEST(HostConvertStream, WritesLongRowsOfSeparateBricks) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    const Values dots = dotsOf(16401, 9, 10);
    writeFile(folder / "dots.raw", bytesOf(dots.values));
    const ProgramRun converted =
        run(folder, {"convert", "dots.raw", "--size", "16401x9x10", "--type", "f32", "dots.datavolume.brk"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::string records = readFile(folder / "dots.datavolume.brk");
    ASSERT_EQ(records.size(), 1025u * 8204);
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < 1025; ++i) {
        const std::uint32_t x = 16 * i;  // little-endian, then y and z 0
        const std::string origin = {char(x & 0xff), char(x >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        wrong += records.compare(i * 8204, 12, origin) != 0 ||
                 records.compare(i * 8204 + 12, 8192, records, 12, 8192) != 0;
    }
    EXPECT_EQ(wrong, 0u);
}

// A volume that does not fit in memory at once is streamed without being
// asked, into the pair the whole conversion writes: 1024 x 1024 x 128 voxels
// take about 190 MB whole and under 70 MB in slabs, so a resident limit of
// 200 MB leaves room for the slabs only.
TEST(HostConvertStream, StreamsWhenTheVolumeDoesNotFitInMemory) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    std::vector<std::uint8_t> voxels(std::size_t(1024) * 1024 * 128, 0);
    for (std::size_t z = 20; z < 30; ++z)
        for (std::size_t y = 500; y < 530; ++y)
            for (std::size_t x = 7; x < 1000; x += 3) voxels[(z * 1024 + y) * 1024 + x] = std::uint8_t(x);
    writeFile(folder / "wide.raw", bytesOf(voxels));
    const std::vector<std::string> convert = {"convert", "wide.raw", "--size", "1024x1024x128", "--type", "u8"};
    const auto with = [&](const std::string& out) {
        std::vector<std::string> args = convert;
        args.push_back(out);
        return args;
    };
    const BrickvisCommand limited(with("streamed.datavolume.brk"));
    const ChildOutcome streamed = runInChild([&] {
        const rlimit resident{rlim_t(200) << 20, rlim_t(200) << 20};
        ::setrlimit(RLIMIT_RSS, &resident);
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder.string());
        limited.exec();
    });
    ASSERT_TRUE(streamed.exited) << "signal " << streamed.signal;
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_EQ(linesStarting(streamed.out, "streaming"),
              "streaming: 1024x1024x128 u8 voxels do not fit in memory at once; converting them 8 layers at a time\n");
    const ProgramRun whole = run(folder, with("whole.datavolume.brk"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(linesStarting(whole.out, "streaming"), "");
    EXPECT_GT(fs::file_size(folder / "whole.datavolume.brk"), 0u);
    EXPECT_EQ(readFile(folder / "streamed.datavolume.brk"), readFile(folder / "whole.datavolume.brk"));
}

// What brickvis writes to a terminal: its standard output is a pseudo-terminal.
std::string runOnTerminal(const BrickvisCommand& command, const fs::path& folder) {
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    if (child == 0) {
        if (::chdir(folder.c_str()) == 0) command.exec();
        ::_exit(127);
    }
    std::string out;
    char chunk[4096];
    for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;) out.append(chunk, std::size_t(got));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// convert's own stages show a progress line on a terminal, and only there:
// reading a file whole, or finding its range slab by slab.
TEST(HostConvertProgress, ShowsItsStagesOnATerminalOnly) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    struct Case {
        std::vector<std::string> options;
        std::string stage;
    } cases[] = {
        {{}, "reading"},
        {{"--stream"}, "reading the range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        std::vector<std::string> args = {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("cube.datavolume.brk");
        const std::string shown = runOnTerminal(BrickvisCommand(args), folder);
        for (const std::string& part : {"\r" + c.stage + " 0 %\r", "\r" + c.stage + " 100 %\r\n"})
            EXPECT_NE(shown.find(part), std::string::npos) << shown;
        const ProgramRun captured = run(folder, args);
        ASSERT_EQ(captured.status, 0) << captured.err;
        EXPECT_EQ((captured.out + captured.err).find("reading"), std::string::npos) << captured.err;
    }
}

// convert writes its pair through the exporters' pair writer and says what
// they say around the records: the whole output, when the pair is written
// and when its name is refused or its folder missing.
TEST(HostConvertLines, AreThePairWritersAroundTheRecords) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    ASSERT_EQ(::mkfifo((folder / "fifo.datavolume.brk").c_str(), 0600), 0);
    struct Case {
        std::string output;
        int status;
        std::string afterDimensions;  // on standard error, as the exporters' lines
        std::string answer;           // on standard output, after the window
    } cases[] = {
        {"new.datavolume.brk", 0, "  0 %\rSuccess saving file.\n\n", "wrote new.datavolume.brk and new.datavolume.xml\n"},
        {"fifo.datavolume.brk", 1, "Cannot create brick file: fifo.datavolume.brk (it is a FIFO, not a regular file)\n",
         ""},
        {"missing/new.datavolume.brk", 1, "Cannot create brick file: missing/new.datavolume.brk (No such file or directory)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ProgramRun converted =
            run(folder, {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8", c.output, "--verbatim"});
        EXPECT_EQ(converted.status, c.status);
        EXPECT_EQ(converted.out, "window: 0 .. 255 (the data's range)\n" + c.answer);
        EXPECT_EQ(converted.err,
                  "Saving file: " + c.output + " ... \nVolume dimensions: (16,16,8)\n" + c.afterDimensions);
    }
}

// The window is said on one line; --range replaces the data's range; w is
// (v - low) / (high - low) clamped, checked through the pair's extreme w.
TEST(HostConvertWindow, DefaultsToTheDataRangeAndSaysSo) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    std::vector<std::uint16_t> ct(16 * 16 * 8, 0);
    for (std::size_t i = 0; i < ct.size(); ++i) ct[i] = std::uint16_t(i % 1001);  // 0 .. 1000
    writeFile(folder / "ct.raw", bytesOf(ct));
    std::vector<float> flat(16 * 16 * 8, 7.5f);
    writeFile(folder / "flat.raw", bytesOf(flat));
    std::vector<float> none(16 * 16 * 8, std::numeric_limits<float>::quiet_NaN());
    writeFile(folder / "none.raw", bytesOf(none));
    struct Case {
        std::vector<std::string> args;
        std::string window;
        std::string largest;
    } cases[] = {
        {{"ct.raw", "--type", "u16"}, "window: 0 .. 1000 (the data's range)\n", "Largest w: 1\n"},
        {{"ct.raw", "--type", "u16", "--range", "-1000:3000"}, "window: -1000 .. 3000 (--range)\n", "Largest w: 0.5\n"},
        {{"ct.raw", "--type", "u16", "--range", "0:2e3"}, "window: 0 .. 2000 (--range)\n", "Largest w: 0.5\n"},
        {{"flat.raw", "--type", "f32"}, "window: 7.5 .. 7.5 (the data's range)\n", "Largest w: 0\n"},
        {{"none.raw", "--type", "f32"}, "window: 0 .. 0 (the data has no finite value)\n", "Largest w: 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--size", "16x16x8", "out.datavolume.brk"});
        const ProgramRun result = run(folder, args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(linesStarting(result.out, "window"), c.window);
        const ProgramRun info = run(folder, {"info", "out.datavolume.brk"});
        EXPECT_EQ(linesStarting(info.out, "Largest"), c.largest);
    }
}

// Mistakes of the new options: usage errors exit 2 with one line.
TEST(HostConvertWindow, BadOptionsAreUsageErrors) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    writeCubeRaw(folder / "cube.raw");
    const std::vector<std::string> raw = {"convert", "cube.raw", "--size", "16x16x8", "--type", "u8"};
    struct Case {
        std::vector<std::string> more;
        std::string err;
        int status;
    } cases[] = {
        {{"--range", "5:5", "out.datavolume.brk"},
         "brickvis: bad --range '5:5': expected LOW:HIGH, two numbers with LOW below HIGH\n", 2},
        {{"--range", "1:nan", "out.datavolume.brk"},
         "brickvis: bad --range '1:nan': expected LOW:HIGH, two numbers with LOW below HIGH\n", 2},
        {{"--range", "-3", "out.datavolume.brk"},
         "brickvis: bad --range '-3': expected LOW:HIGH, two numbers with LOW below HIGH\n", 2},
        {{"--endian", "middle", "out.datavolume.brk"}, "brickvis: bad --endian 'middle': expected little or big\n", 2},
        {{"--offset", "-1", "out.datavolume.brk"},
         "brickvis: bad --offset '-1': expected a whole number of bytes\n", 2},
        {{"--offset", "1", "out.datavolume.brk"},
         "brickvis: cube.raw is 2048 bytes long, but an offset of 1 bytes and 16x16x8 u8 voxels take 2049 bytes\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = raw;
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ProgramRun result = run(folder, args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(fs::exists(folder / "out.datavolume.brk"));
    }
    // A format read whole cannot be streamed.
    writeFile(folder / "v.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 16 16 8\nencoding: ascii\n\n" +
                                     std::string(16 * 16 * 8 * 2, ' ').replace(0, 1, "1"));
    const ProgramRun result = run(folder, {"convert", "v.nrrd", "--stream", "out.datavolume.brk"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "brickvis: cannot stream v.nrrd: NRRD files are read whole; convert it without --stream\n");
}

// info describes a volume file before conversion, raw with convert's options.
TEST(HostInfo, DescribesVolumeFiles) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    std::vector<std::int16_t> ct(12 * 10 * 9);
    for (std::size_t i = 0; i < ct.size(); ++i) ct[i] = std::int16_t(int(i) * 3 - 1000);
    writeFile(folder / "ct.nrrd",
              "NRRD0004\ntype: short\ndimension: 3\nsizes: 12 10 9\nspacings: 0.5 0.5 1.5\nendian: little\nencoding: "
              "raw\n\n" +
                  bytesOf(ct));
    writeFile(folder / "ct.raw", bytesOf(ct));
    std::vector<float> none(8, std::numeric_limits<float>::infinity());
    writeFile(folder / "none.raw", bytesOf(none));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ct.nrrd"},
         "File: ct.nrrd\nFormat: NRRD\nSize: 12 x 10 x 9\nVoxel type: i16\nSpacing: 0.5 0.5 1.5\nValue range: -1000 .. "
         "2237\n"},
        {{"ct.raw", "--size", "12x10x9", "--type", "i16"},
         "File: ct.raw\nFormat: raw\nSize: 12 x 10 x 9\nVoxel type: i16\nSpacing: 1 1 1\nValue range: -1000 .. 2237\n"},
        {{"ct.raw", "--size", "12x10x3", "--type", "i16", "--offset", "1440", "--endian", "little"},
         "File: ct.raw\nFormat: raw\nSize: 12 x 10 x 3\nVoxel type: i16\nSpacing: 1 1 1\nValue range: 1160 .. 2237\n"},
        {{"none.raw", "--size", "2x2x2", "--type", "f32"},
         "File: none.raw\nFormat: raw\nSize: 2 x 2 x 2\nVoxel type: f32\nSpacing: 1 1 1\nValue range: none (no finite "
         "value)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = {"info"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun result = run(folder, args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.out);
    }
}

// A selection pair is described like a data pair, from the selection volume
// its importer fills. Until a selection importer exists no importer accepts it.
TEST(HostInfo, DescribesSelectionPairs) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    {
        const ConsoleCapture quiet;
        HostSession session;
        ScalarField field(20, 12, 9);
        for (std::size_t i = 0; i < field.values.size(); ++i) field.values[i] = float(i % 20) / 20.0f;
        loadField(session.environment(), field, Vector(1, 2, 3));
        SelectionRule rule;
        rule.low = 0.5f;
        ASSERT_EQ(selectVoxels(session.environment(), rule), 10u * 12 * 9);
        session.exportVolume((folder / "sel.selectionvolume.brk").string());
    }
    const ProgramRun result = run(folder, {"info", "sel.selectionvolume.brk"});
    if (result.err == "brickvis info: no importer accepts sel.selectionvolume.brk\n")
        GTEST_SKIP() << "no selection importer in the plug-in folder";
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Header: sel.selectionvolume.xml\nSize: 20 x 12 x 9\nScale: 1 2 3\nBlocks: 8\n"
              "Occupied box: (10,0,0) - (19,11,8)\nSmallest value: 0\nLargest value: 1\n");
}
