// Bad input through the importer plug-in, as a host drives it: each row names
// a header and a brick file, the exact console output, what reaches the host
// and the state of the Environment afterwards, either unchanged or the
// lenient reading of the pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ConsoleCapture.h"
#include "ExpectedText.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "brickfile/Header.h"
#include "brickfile/PairNames.h"
#include "xml/Exception.h"

namespace {


// ---- inputs ----

enum class FileKind { Missing, Folder, Bytes, Link, Fifo };

// Describes what place() puts at a path before the import. The bytes matter for Bytes, as the
// file's content, and for Link, as the link's target; place() ignores them for the other kinds, so
// those helpers leave them empty.
struct FileContent {
    FileKind kind = FileKind::Bytes;
    std::string bytes;  // the target of a link
};

FileContent missing() { return {FileKind::Missing, {}}; }
FileContent folder() { return {FileKind::Folder, {}}; }
FileContent bytes(std::string b) { return {FileKind::Bytes, std::move(b)}; }
FileContent linkTo(std::string target) { return {FileKind::Link, std::move(target)}; }
FileContent fifo() { return {FileKind::Fifo, {}}; }

// The size, blocks and scale texts go in verbatim, with no escaping or checking, so a row can pass
// broken values such as "1 & 2", " -1" or a size without z. The filename element is the same
// whatever name the row gives its pair.
std::string header(const std::string& size, const std::string& blocks, const std::string& scale = "x='1' y='1' z='1'") {
    return "<volume>\n\t<blocks>" + blocks + "</blocks>\n\t<filename>pair.datavolume.brk</filename>\n\t<scale " +
           scale + "/>\n\t<size " + size + "/>\n</volume>\n";
}

// Shifts the bytes out one at a time, lowest first, so the result does not depend on the host's
// byte order: 16 becomes 10 00 00 00 in hex, and 4294967288 becomes f8 ff ff ff.
std::string littleEndian(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// A data record whose 512 cells all carry w = value.
std::string record(std::uint32_t x, std::uint32_t y, std::uint32_t z, float value) {
    // The origin takes 12 bytes and is written byte by byte; the 512 cells, one 8 x 8 x 8 brick,
    // follow as they lie in memory. Rows cut this string with substr to build truncated files.
    std::string r = littleEndian(x) + littleEndian(y) + littleEndian(z);
    DataCell cell;
    cell.w = value;
    for (int i = 0; i < 512; ++i) r.append(reinterpret_cast<const char*>(&cell), sizeof cell);
    return r;
}

// ---- expected console text ----

std::string loading(const std::string& name) { return "Loading file: " + name + " ... \n"; }

// The caller joins the three numbers with commas and no spaces, as in "16,16,8", because the
// result is compared character for character.
std::string dimensions(const std::string& whd) { return "Volume dimensions: (" + whd + ")\n"; }

// Both current volumes print the same messages when their dimensions change.
std::string resizing(const std::string& whd, const std::string& blocks) {
    const std::string one = "Resizing volume ...\n" + dimensions(whd) + "Volume blocks: (" + blocks + ")\n" +
                            "Success resizing volume.\n";
    return one + one;
}

// Builds the lines the importer is expected to print: one before the first record and one after
// each record, ended by a carriage return rather than a newline. Two records declared and read
// give {0, 50, 100}. Records outside the volume count too, so four records of which three are
// ignored still give {0, 25, 50, 75, 100}. With 0 records declared the figure stays at 0 however
// many are read.
std::string progress(std::initializer_list<int> percentages) {
    std::string lines;
    for (int p : percentages) lines += "  " + std::to_string(p) + " %\r";
    return lines;
}

const std::string kSuccess = "Success loading file.\n\n";

// ---- expected state ----

struct PlacedBrick {
    // Position of the block in forEachBlock order, with x running fastest. In a 16 x 16 x 8
    // volume, which has 2 x 2 x 1 blocks, origin (8, 0, 0) is block 1 and (8, 8, 0) is 1 + 1 * 2 =
    // block 3.
    std::uint32_t blockIndex;
    float value;
};

// The dimensions and the scale are expected of both current volumes, the bricks of the data volume
// alone. List dataBricks by ascending blockIndex: they are compared in order with what
// nonEmptyBricks() finds, and any further non-empty brick fails the test.
struct LenientResult {
    std::uint32_t width, height, depth;
    Vector scale;
    std::vector<PlacedBrick> dataBricks;
};

// std::nullopt: the Environment is unchanged.
using ExpectedState = std::optional<LenientResult>;

// One row of the table: the two files to create and everything the import must then show. The
// placeholders are expanded in out and err but not in thrown, so a message expected there must be
// written out in full.
struct BadInput {
    const char* name;
    std::string fileName;  // in the scratch folder; "{}" and "{h}" in the texts below stand for the pair's paths
    FileContent headerFile;
    FileContent brickFile;
    std::string out;
    std::string err;
    std::string thrown;  // what reaches the host: "" or "Exception: <message>" or "std::bad_alloc"
    ExpectedState state;
};

// GoogleTest finds this overload through the namespace of BadInput and prints the row's name
// instead of a dump of the object.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.name; }

// The host's state before each import: a 16 x 16 x 8 pair of volumes, scale
// (2, 3, 4), data bricks at blocks 0 and 3, a selection brick at block 1.
constexpr std::uint32_t kInitialEdge[3] = {16, 16, 8};
// Must describe the same size as kInitialEdge. Rows that use it expect no resizing messages and an
// untouched selection volume, which holds only while the header's size equals the host's.
const std::string kInitialSize = "x='16' y='16' z='8'";

const std::string kName = "pair.datavolume.brk";
// Its origin lands in block 0, where SetUp() has put a brick of value 7, so finding 5 there proves
// that the import replaced the old brick.
const std::string kOneRecord = record(0, 0, 0, 5.0f);
const Vector kUnitScale{1.0f, 1.0f, 1.0f};

// The elements are opened and not closed. 100000 levels of three bytes each make about 300 kB,
// well below the header limit of 1048576 bytes, so the row reaches the nesting check instead of
// being turned away for its size.
std::string deepNesting(int levels) {
    std::string text = "<volume><size " + kInitialSize + "/>";
    for (int i = 0; i < levels; ++i) text += "<a>";
    return text;
}

// Rows with std::nullopt expect the loading line alone on standard output, since the pair is
// refused before the dimensions are printed. That includes a brick file that is cut short: its
// length is judged before the volumes are touched. Rows with a LenientResult expect dimensions,
// progress and the success line as well. When both files are missing the error names the header,
// because that one is opened first.
std::vector<BadInput> badInputs() {
    // Used by rows that keep the host's 16 x 16 x 8 size: the dimensions are still printed once,
    // but no resizing text follows.
    const std::string sameSize = dimensions("16,16,8");
    // Some numbers behind the rows: origin (9, 3, 7) falls in block 1 and (3, 15, 7) in block 2,
    // as origins are rounded down to multiples of 8. The z origin 4294967288 is 2^32 - 8, so
    // adding 8 in 32 bits wraps to 0 and a bounds check written as a sum would let it through. A
    // size that is not a number reads as 0, a scale as 1. The longest accepted name has 240
    // letters plus the 15 characters of ".datavolume.brk", 255 in all.
    return {
        // The header.
        {"HeaderMissing", kName, missing(), bytes(kOneRecord), loading("{}"),
         "Cannot open header file: {h}\n", "", std::nullopt},
        {"HeaderEmpty", kName, bytes(""), bytes(kOneRecord), loading("{}"), "Invalid header file: {h}\n", "",
         std::nullopt},
        {"HeaderPlainText", kName, bytes("size 64 64 64\n"), bytes(kOneRecord), loading("{}"),
         "Invalid header file: {h}\n", "", std::nullopt},
        {"HeaderRandomBytes", kName, bytes(std::string("\x93\0\xff<\x01\x7f>\x80", 8)), bytes(kOneRecord),
         loading("{}"), std::string("Found invalid start tag: \x93") + '\0' + "\xff\nInvalid header file: {h}\n", "",
         std::nullopt},
        {"HeaderTooLarge", kName, bytes(std::string(brickfile::kMaxHeaderBytes + 1, ' ')), bytes(kOneRecord),
         loading("{}"), "Header file too large: {h} (more than 1048576 bytes)\n", "", std::nullopt},
        {"HeaderIsADevice", kName, linkTo("/dev/zero"), bytes(kOneRecord), loading("{}"),
         "Cannot open header file: {h} (not a regular file)\n", "", std::nullopt},
        {"HeaderIsAFifo", kName, fifo(), bytes(kOneRecord), loading("{}"),
         "Cannot open header file: {h} (not a regular file)\n", "", std::nullopt},
        {"HeaderIsAFolder", kName, folder(), bytes(kOneRecord), loading("{}"),
         "Cannot open header file: {h}\n", "", std::nullopt},
        {"XmlDeclarationFirst", kName, bytes("<?xml version=\"1.0\"?>\n" + header(kInitialSize, "1")),
         bytes(kOneRecord),
         loading("{}"), "Found invalid element name: <?xml version=\"1.0\"?>\nInvalid header file: {h}\n", "",
         std::nullopt},
        {"TagWithoutItsEnd", kName, bytes("<volume><blocks>1</blocks><size x='16' y='16' z='8'</volume>"),
         bytes(kOneRecord),
         loading("{}"), "Found invalid tag: <size x='16' y='16' z='8'\nInvalid header file: {h}\n", "", std::nullopt},
        {"FileEndsInsideATag", kName, bytes("<volume><blocks>1</blocks><size " + kInitialSize + "/><scale x='9'"),
         bytes(kOneRecord), loading("{}"), "Invalid header file: {h}\n", "", std::nullopt},
        {"NestingDeeperThanTheReaderGoes", kName, bytes(deepNesting(100000)), bytes(kOneRecord), loading("{}"),
         "Found element nested too deeply: <a>\nInvalid header file: {h}\n", "", std::nullopt},
        {"WellFormedWithoutValues", kName, bytes("<volume></volume>"), bytes(kOneRecord),
         loading("{}") + dimensions("0,0,0") + resizing("0,0,0", "0,0,0") + progress({0, 0}) + kSuccess,
         "Ignored 1 record outside the volume (0 x 0 x 0 voxels) in brick file: {}\n", "",
         LenientResult{0, 0, 0, kUnitScale, {}}},
        {"AmpersandWithoutSemicolon", kName, bytes(header(kInitialSize, "1 & 2")), bytes(kOneRecord),
         loading("{}"), "Found invalid entity reference: 1 & 2\n",
         "Exception: Found invalid entity reference: 1 & 2.", std::nullopt},
        {"UnknownEntityInAValue", kName, bytes(header("x='16&nbsp;' y='16' z='8'", "1")), bytes(kOneRecord),
         loading("{}"), "Found invalid entity reference: &nbsp16&nbsp;\n",
         "Exception: Found invalid entity reference: &nbsp16&nbsp;", std::nullopt},
        // The numbers in the header.
        {"SizeNotANumber", kName, bytes(header("x='wide' y='16' z='8'", "1", "x='big' y='2' z='-'")),
         bytes(record(0, 0, 0, 5.0f)),
         loading("{}") + dimensions("0,16,8") + resizing("0,16,8", "0,2,1") + progress({0, 100}) + kSuccess,
         "Ignored 1 record outside the volume (0 x 16 x 8 voxels) in brick file: {}\n", "",
         LenientResult{0, 16, 8, {1.0f, 2.0f, 1.0f}, {}}},
        {"SizeNegative", kName, bytes(header("x='-8' y='16' z='8'", "1")), bytes(kOneRecord), loading("{}"),
         "Invalid header file: {h}: size x is negative (-8)\n", "", std::nullopt},
        {"BlocksNegative", kName, bytes(header(kInitialSize, " -1")), bytes(kOneRecord), loading("{}"),
         "Invalid header file: {h}: blocks is negative (-1)\n", "", std::nullopt},
        {"SizeTooLargeToAllocate", kName,
         bytes(header("x='4294967295' y='4294967295' z='4294967295'", "1")), bytes(kOneRecord),
         loading("{}"), "",
         "std::bad_alloc: a data volume of 4294967295 x 4294967295 x 4294967295 voxels with 1 bricks needs 18.4 EB",
         std::nullopt},
        {"SizeWithoutZ", kName, bytes(header("x='16' y='16'", "1")), bytes(kOneRecord),
         loading("{}") + dimensions("16,16,0") + resizing("16,16,0", "2,2,0") + progress({0, 100}) + kSuccess,
         "Ignored 1 record outside the volume (16 x 16 x 0 voxels) in brick file: {}\n", "",
         LenientResult{16, 16, 0, kUnitScale, {}}},
        {"BlocksZero", kName, bytes(header(kInitialSize, "0")), bytes(kOneRecord + record(8, 8, 0, 6.0f)),
         loading("{}") + sameSize + progress({0, 0, 0}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}, {3, 6.0f}}}},
        // The brick file.
        {"BrickFileMissing", kName, bytes(header(kInitialSize, "1")), missing(), loading("{}"),
         "Cannot open brick file: {}\n", "", std::nullopt},
        {"BrickFileEmpty", kName, bytes(header(kInitialSize, "1")), bytes(""), loading("{}"),
         "Incomplete brick file: {} (holds 0 of the 1 record its header declares)\n", "", std::nullopt},
        {"BrickFileEmptyWithoutRecordsDeclared", kName, bytes(header(kInitialSize, "0")), bytes(""),
         loading("{}") + sameSize + progress({0}) + kSuccess, "", "", LenientResult{16, 16, 8, kUnitScale, {}}},
        {"BrickFileIsAFolder", kName, bytes(header(kInitialSize, "1")), folder(), loading("{}"),
         "Cannot open brick file: {}\n", "", std::nullopt},
        {"BrickFileEndsInsideACellArray", kName, bytes(header(kInitialSize, "2")),
         bytes(kOneRecord + record(8, 0, 0, 6.0f).substr(0, 100)), loading("{}"),
         "Incomplete brick file: {} (ends 100 bytes into record 2; its header declares 2 records)\n", "",
         std::nullopt},
        {"BrickFileEndsInsideAnOrigin", kName, bytes(header(kInitialSize, "1")),
         bytes(littleEndian(8) + std::string("\1\0", 2)), loading("{}"),
         "Incomplete brick file: {} (ends 6 bytes into record 1; its header declares 1 record)\n", "", std::nullopt},
        {"RecordsOutsideTheVolume", kName, bytes(header(kInitialSize, "4")),
         bytes(record(16, 0, 0, 1.0f) + record(0, 16, 0, 2.0f) + record(0, 0, 4294967288u, 3.0f) +
               record(8, 8, 0, 4.0f)),
         loading("{}") + sameSize + progress({0, 25, 50, 75, 100}) + kSuccess,
         "Ignored 3 records outside the volume (16 x 16 x 8 voxels) in brick file: {}\n", "",
         LenientResult{16, 16, 8, kUnitScale, {{3, 4.0f}}}},
        {"BrickFileIsADevice", kName, bytes(header(kInitialSize, "1")), linkTo("/dev/zero"), loading("{}"),
         "Cannot open brick file: {} (not a regular file)\n", "", std::nullopt},
        {"OriginsNotMultiplesOfEight", kName, bytes(header(kInitialSize, "2")),
         bytes(record(9, 3, 7, 1.0f) + record(3, 15, 7, 2.0f)),
         loading("{}") + sameSize + progress({0, 50, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{1, 1.0f}, {2, 2.0f}}}},
        // Names. The header's "filename" is not read; only the path matters.
        {"NameWithAmpersand", "a&b.datavolume.brk", bytes(header(kInitialSize, "1")), bytes(kOneRecord),
         loading("{}") + sameSize + progress({0, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}}}},
        {"NameWithLessThan", "a<b.datavolume.brk", bytes(header(kInitialSize, "1")), bytes(kOneRecord),
         loading("{}") + sameSize + progress({0, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}}}},
        {"NameWithSpaces", "my  head .datavolume.brk", bytes(header(kInitialSize, "1")), bytes(kOneRecord),
         loading("{}") + sameSize + progress({0, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}}}},
        {"NameWithNonAsciiBytes", "k\xc3\xb6pfchen\xff.datavolume.brk", bytes(header(kInitialSize, "1")),
         bytes(kOneRecord), loading("{}") + sameSize + progress({0, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}}}},
        {"NameAtTheLengthLimit", std::string(255 - 15, 'n') + ".datavolume.brk", bytes(header(kInitialSize, "1")),
         bytes(kOneRecord), loading("{}") + sameSize + progress({0, 100}) + kSuccess, "", "",
         LenientResult{16, 16, 8, kUnitScale, {{0, 5.0f}}}},
        {"NameBeyondTheLengthLimit", std::string(300, 'n') + ".datavolume.brk", missing(), missing(),
         loading("{}"), "Cannot open header file: {h}\n", "", std::nullopt},
    };
}

// ---- the host side ----

struct Snapshot {
    // In each array index 0 is the data volume and index 1 the selection volume. Bricks are
    // recorded by address, not by content, so a brick replaced by an equal copy counts as a
    // change.
    std::uint32_t dims[2][3];
    Vector scales[2];
    std::vector<const void*> bricks[2];
};

// Works for both cell types because the addresses are stored as const void*. Code that casts them
// back must use the brick type of the volume they came from.
template <typename Cell>
void capture(const Volume<Cell>& v, std::uint32_t* dims, Vector& scale, std::vector<const void*>& bricks) {
    dims[0] = v.width();
    dims[1] = v.height();
    dims[2] = v.depth();
    scale = v.scale;
    // Empty blocks are recorded as well, so the position in the list is the block index and a
    // brick that moved to another block shows up as a difference.
    v.forEachBlock([&bricks](std::uint32_t, std::uint32_t, std::uint32_t, const Brick<Cell>& brick) {
        bricks.push_back(&brick);
    });
}

Snapshot snapshot(Environment& env) {
    Snapshot s;
    capture(env.currentDataVolume(), s.dims[0], s.scales[0], s.bricks[0]);
    capture(env.currentSelectionVolume(), s.dims[1], s.scales[1], s.bricks[1]);
    return s;
}

void expectSame(const Snapshot& a, const Snapshot& b) {
    for (int v = 0; v < 2; ++v) {
        // The arrays are copied into vectors because comparing them directly would compare their
        // addresses; a failure then also prints the three numbers.
        EXPECT_EQ(std::vector<std::uint32_t>(a.dims[v], a.dims[v] + 3),
                  std::vector<std::uint32_t>(b.dims[v], b.dims[v] + 3));
        EXPECT_EQ(a.scales[v], b.scales[v]);
        EXPECT_EQ(a.bricks[v], b.bricks[v]) << "bricks of volume " << v;
    }
}

// Returns pairs of block index and largest w, in ascending index order. The maximum can stand for
// the whole brick because the tests fill all 512 cells of a brick with the same w.
std::vector<std::pair<std::uint32_t, float>> nonEmptyBricks(DataVolume& v) {
    std::vector<std::pair<std::uint32_t, float>> found;
    std::uint32_t index = 0;
    v.forEachBlock([&](std::uint32_t, std::uint32_t, std::uint32_t, const DataBrick& brick) {
        if (!brick.box.isEmpty()) found.emplace_back(index, brick.maximum.w);
        // Empty blocks advance the index too; otherwise the single brick at origin (8, 8, 0) would
        // be reported as block 0 instead of 3.
        ++index;
    });
    return found;
}

// GoogleTest builds a new fixture for each row, so no row sees the files, volumes or update count
// of another.
class ImporterBadInput : public testing::TestWithParam<BadInput> {
protected:
    void SetUp() override {
        // Registered with the Environment so that the test can count the updates an import
        // triggers.
        environment.views.insert(&view);
        // Resizing prints messages; capturing them here keeps them out of the test's own output
        // and out of the text it compares.
        captureConsole([this] {
            environment.resizeVolumes(kInitialEdge[0], kInitialEdge[1], kInitialEdge[2]);
            // The values 7 and 9 occur in no row, so a data brick left over from before a
            // successful import cannot pass for an imported one.
            environment.currentDataVolume().setBrick(0, 0, 0, brickOf<DataCell>({0, 0, 0, 7.0f}));
            environment.currentDataVolume().setBrick(8, 8, 0, brickOf<DataCell>({0, 0, 0, 9.0f}));
            // This brick shows what happens to the selection: it must survive an import that keeps
            // the dimensions and be gone after one that changes them.
            environment.currentSelectionVolume().setBrick(8, 0, 0, brickOf<float>(1.0f));
        });
        // No row expects this scale after a successful import, so both volumes must have been
        // given the header's scale or the default of 1.
        environment.currentDataVolume().scale = {2.0f, 3.0f, 4.0f};
        environment.currentSelectionVolume().scale = {2.0f, 3.0f, 4.0f};
    }

    template <typename Cell>
    static BrickRef<Cell> brickOf(const Cell& cell) {
        std::vector<Cell> cells(512, cell);
        return BrickRef<Cell>(cells.data());
    }

    // Missing matches none of the branches, so nothing is created at the path. That is also what
    // lets a row use a name too long for the file system.
    static void place(const std::string& path, const FileContent& content) {
        if (content.kind == FileKind::Folder) std::filesystem::create_directory(path);
        if (content.kind == FileKind::Bytes) writeFile(path, content.bytes);
        if (content.kind == FileKind::Link) std::filesystem::create_symlink(content.bytes, path);
        if (content.kind == FileKind::Fifo) {
            // ASSERT_EQ needs a function that returns void, and on failure it leaves place(), not
            // the test that called it.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
    }

    ScratchFolder folder;
    TestEnvironment environment;
    CountingView view;
    std::unique_ptr<PluginLibrary> library = loadPlugin("brick_data_importer");
};

// Places the pair, records the host's state, imports once and compares console text, exception and
// state. Rows that expect no change end early; the others go on to check both volumes against the
// lenient result.
TEST_P(ImporterBadInput, GivesTheExpectedLinesAndState) {
    const BadInput& row = GetParam();
    const std::string brickFile = folder.file(row.fileName);
    const std::string headerFile = brickfile::headerFileName(brickFile);
    place(headerFile, row.headerFile);
    place(brickFile, row.brickFile);
    // Must be taken before the import: the unchanged case compares everything with it, and the
    // lenient case compares the selection's bricks.
    const Snapshot before = snapshot(environment);

    auto importer = library->create<Importer>(environment);
    std::string thrown;
    // The exceptions are caught inside the captured function so that it returns normally and the
    // text printed before the throw is still there to compare.
    const ConsoleText console = captureConsole([&] {
        try {
            importer->Import(brickFile);
        } catch (const Exception& e) {
            thrown = std::string("Exception: ") + e.what();
        } catch (const std::bad_alloc& e) {
            // The message up to the memory the machine has, which varies.
            const std::string what = e.what();
            // Cuts the text at " of memory", so a message going on with the machine's figure ends
            // at "needs 18.4 EB". Without that phrase find() gives npos and the whole message is
            // kept.
            thrown = "std::bad_alloc: " + what.substr(0, what.find(" of memory"));
        }
    });

    EXPECT_EQ(console.out, withPaths(row.out, brickFile, headerFile));
    EXPECT_EQ(console.err, withPaths(row.err, brickFile, headerFile));
    EXPECT_EQ(thrown, row.thrown);

    // Covers both refusals reported on the console and imports that threw: neither may move the
    // progress or update a view.
    if (!row.state) {
        expectSame(before, snapshot(environment));
        EXPECT_EQ(importer->GetProgress(), 0.0f);
        EXPECT_EQ(view.updates, 0);
        return;
    }
    const LenientResult& want = *row.state;
    DataVolume& data = environment.currentDataVolume();
    SelectionVolume& selection = environment.currentSelectionVolume();
    EXPECT_EQ(std::vector<std::uint32_t>({data.width(), data.height(), data.depth()}),
              std::vector<std::uint32_t>({want.width, want.height, want.depth}));
    EXPECT_EQ(std::vector<std::uint32_t>({selection.width(), selection.height(), selection.depth()}),
              std::vector<std::uint32_t>({want.width, want.height, want.depth}));
    EXPECT_EQ(data.scale, want.scale);
    EXPECT_EQ(selection.scale, want.scale);
    // Converted to the pair type that nonEmptyBricks() returns, so that one comparison checks
    // count, order, index and value together.
    std::vector<std::pair<std::uint32_t, float>> wantBricks;
    for (const PlacedBrick& b : want.dataBricks) wantBricks.emplace_back(b.blockIndex, b.value);
    EXPECT_EQ(nonEmptyBricks(data), wantBricks);
    // The selection keeps its bricks when its dimensions stay, else it is emptied.
    const bool sameDimensions = want.width == 16 && want.height == 16 && want.depth == 8;
    const Snapshot after = snapshot(environment);
    if (sameDimensions) {
        // Compares addresses, so the selection must still hold the very same bricks, not equal new
        // ones.
        EXPECT_EQ(after.bricks[1], before.bricks[1]);
    } else {
        // The cast back is valid because capture() filled index 1 from the selection volume, whose
        // bricks are SelectionBrick objects.
        for (const void* b : after.bricks[1]) EXPECT_TRUE(static_cast<const SelectionBrick*>(b)->box.isEmpty());
    }
    // Expected even where the printed percentage stays at 0 because the header declares no
    // records: finishing sets the progress, not the count.
    EXPECT_EQ(importer->GetProgress(), 1.0f);
    // One update for the whole import, not one for each record or volume.
    EXPECT_EQ(view.updates, 1);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ImporterBadInput, testing::ValuesIn(badInputs()),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Names that the header's "filename" text must carry safely: a pair written
// by the data exporter under each reads back whole.
TEST(ImporterNames, PairsWrittenUnderAwkwardNamesReadBack) {
    ScratchFolder folder;
    TestEnvironment source;
    // 16 x 8 x 8 voxels make two blocks. The brick goes into the second, so reading it back as {1,
    // 4.0f} checks its position as well as its w of 4.
    captureConsole([&] { source.resizeVolumes(16, 8, 8); });
    std::vector<DataCell> cells(512, DataCell{1, 2, 3, 4});
    source.currentDataVolume().setBrick(8, 0, 0, DataVolume::Ref(cells.data()));
    const auto exporterLibrary = loadPlugin("brick_data_exporter");
    const auto importerLibrary = loadPlugin("brick_data_importer");
    // The last name already looks like an escaped ampersand, so it tells apart a writer that
    // escapes the "&" in it from one that copies it as it is.
    for (const std::string name : {"a&b", "a<b>c", "my  head ", "k\xc3\xb6pfchen\xff", "&amp;"}) {
        SCOPED_TRACE(name);
        const std::string brickFile = folder.file(name + ".datavolume.brk");
        // A new target for each name, so that a brick read in an earlier round cannot hide a
        // failed import.
        TestEnvironment target;
        const ConsoleText console = captureConsole([&] {
            exporterLibrary->create<Exporter>(source)->Export(brickFile);
            importerLibrary->create<Importer>(target)->Import(brickFile);
        });
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(target.currentDataVolume().width(), 16u);
        EXPECT_EQ(nonEmptyBricks(target.currentDataVolume()),
                  (std::vector<std::pair<std::uint32_t, float>>{{1, 4.0f}}));
    }
}

}  // namespace

namespace {

// Lists one level, by bare name and including folders. The set sorts the names, because
// directory_iterator gives them in no fixed order.
std::set<std::string> namesIn(const ScratchFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// A backslash is an ordinary character of a file name: a pair named
// back\slash is written and read under that very name, and the pair named
// slash beside it stays as it was. Only the header's "filename" text drops
// what comes before the backslash.
TEST(ImporterNames, ABackslashIsPartOfTheNameNotAFolderSeparator) {
    ScratchFolder folder;
    // The length of one data record: 12 bytes of origin plus 512 cells of 16 bytes. The content is
    // filler, as this file is compared but not imported.
    const std::string neighbourBricks = std::string(8204, '\x03');
    const std::string neighbourHeader = header(kInitialSize, "1");
    // The neighbour has the name that would remain if the part up to the backslash were cut off,
    // so a path treated that way would overwrite it.
    writeFile(folder / "slash.datavolume.brk", neighbourBricks);
    writeFile(folder / "slash.datavolume.xml", neighbourHeader);
    TestEnvironment source;
    captureConsole([&] { source.resizeVolumes(16, 8, 8); });
    std::vector<DataCell> cells(512, DataCell{1, 2, 3, 4});
    source.currentDataVolume().setBrick(8, 0, 0, DataVolume::Ref(cells.data()));

    const std::string brickFile = folder / "back\\slash.datavolume.brk";
    TestEnvironment target;
    const ConsoleText console = captureConsole([&] {
        // Each library is a temporary that lasts to the end of its statement. Temporaries are
        // destroyed in reverse order, so the object made by create() goes before the library it
        // came from.
        loadPlugin("brick_data_exporter")->create<Exporter>(source)->Export(brickFile);
        loadPlugin("brick_data_importer")->create<Importer>(target)->Import(brickFile);
    });
    EXPECT_EQ(console.err, "");
    // Exactly four names: this also rules out a folder called "back" and any temporary file left
    // by the export.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"back\\slash.datavolume.brk", "back\\slash.datavolume.xml",
                                                       "slash.datavolume.brk", "slash.datavolume.xml"}));
    EXPECT_EQ(readFile(folder / "back\\slash.datavolume.xml"),
              "<volume>\n\t<blocks>1</blocks>\n\t<filename>slash.datavolume.brk</filename>\n\t<scale x='1' y='1' "
              "z='1'/>\n\t<size x='16' y='8' z='8'/>\n</volume>\n");
    // EXPECT_TRUE with == keeps a failure from printing 8204 unreadable bytes twice; the short
    // header below can use EXPECT_EQ.
    EXPECT_TRUE(readFile(folder / "slash.datavolume.brk") == neighbourBricks);
    EXPECT_EQ(readFile(folder / "slash.datavolume.xml"), neighbourHeader);
    EXPECT_EQ(target.currentDataVolume().width(), 16u);
    EXPECT_EQ(nonEmptyBricks(target.currentDataVolume()), (std::vector<std::pair<std::uint32_t, float>>{{1, 4.0f}}));
}

}  // namespace
