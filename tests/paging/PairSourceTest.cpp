#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PagingTestSources.h"
#include "ScratchFolder.h"
#include "brickfile/Header.h"
#include "brickfile/Records.h"
#include "filesafety/Journal.h"
#include "paging/PairSource.h"
#include "xml/XmlWriter.h"

namespace fs = std::filesystem;
using namespace paging;
using namespace paging_test;

namespace {

constexpr std::int64_t kRecordEdge = 8;
// Small bricks, so that a small pair has several levels to check.
constexpr int kEdge = 8;

// The w of a voxel of the test pairs: a ramp with a bright ball.
float patternAt(std::int64_t x, std::int64_t y, std::int64_t z) {
    const double d = std::sqrt(double((x - 13) * (x - 13) + (y - 9) * (y - 9) + (z - 20) * (z - 20)));
    return float(std::max(0.0, 1.0 - d / 10.0) + 0.001 * double(x + 3 * y + 7 * z));
}

// Which records a pair holds and in what order.
struct RecordPlan {
    bool reversed = false;       // last layer first
    int skipEvery = 0;           // every n-th record left out (its bricks read as 0)
    bool duplicateFirst = false; // the first record again at the end, other values: the later one counts
    bool outsideRecord = false;  // a record with its origin past the volume, ignored
};

// w at every voxel of the volume, and the pair holding it written record by
// record (cells past the volume's edge hold values that must never show).
struct TestPair {
    Extent extent;
    std::vector<float> values;
};

void writeHeader(const std::string& brickFile, const Extent& e, std::uint32_t blocks) {
    brickfile::HeaderValues v;
    v.width = std::uint32_t(e[0]);
    v.height = std::uint32_t(e[1]);
    v.depth = std::uint32_t(e[2]);
    v.scale = Vector(1, 1, 2);
    v.blocks = blocks;
    std::ofstream out(brickfile::headerFileName(brickFile));
    XmlWriter(out).write(brickfile::headerDocument(v, brickFile), 0);
}

std::string recordBytes(const Extent& e, std::int64_t rx, std::int64_t ry, std::int64_t rz, float offset,
                        std::vector<float>* values) {
    std::string bytes(brickfile::kRecordBytes<DataCell>, '\0');
    unsigned char* b = reinterpret_cast<unsigned char*>(bytes.data());
    brickfile::encodeOrigin({std::uint32_t(rx * kRecordEdge), std::uint32_t(ry * kRecordEdge),
                             std::uint32_t(rz * kRecordEdge)}, b);
    DataCell* cells = reinterpret_cast<DataCell*>(b + brickfile::kOriginBytes);
    for (std::int64_t z = 0; z < kRecordEdge; ++z)
        for (std::int64_t y = 0; y < kRecordEdge; ++y)
            for (std::int64_t x = 0; x < kRecordEdge; ++x) {
                const std::int64_t vx = rx * kRecordEdge + x, vy = ry * kRecordEdge + y, vz = rz * kRecordEdge + z;
                const bool inside = vx < e[0] && vy < e[1] && vz < e[2];
                const float w = inside ? patternAt(vx, vy, vz) + offset : 999.0f;
                cells[x + kRecordEdge * (y + kRecordEdge * z)] = {0.5f, -0.5f, 0.25f, w};
                if (inside && values) (*values)[std::size_t(vx + e[0] * (vy + e[1] * vz))] = w;
            }
    return bytes;
}

TestPair writePair(const std::string& brickFile, const Extent& e, const RecordPlan& plan = {}) {
    TestPair pair{e, std::vector<float>(voxelsOf(e), 0.0f)};
    std::vector<std::string> records;
    const Extent grid{(e[0] + 7) / 8, (e[1] + 7) / 8, (e[2] + 7) / 8};
    int n = 0;
    for (std::int64_t z = 0; z < grid[2]; ++z)
        for (std::int64_t y = 0; y < grid[1]; ++y)
            for (std::int64_t x = 0; x < grid[0]; ++x)
                if (plan.skipEvery == 0 || ++n % plan.skipEvery != 0)
                    records.push_back(recordBytes(e, x, y, z, 0.0f, &pair.values));
    if (plan.reversed) std::reverse(records.begin(), records.end());
    if (plan.duplicateFirst) records.push_back(recordBytes(e, 0, 0, 0, 0.5f, &pair.values));
    if (plan.outsideRecord) records.push_back(recordBytes(e, grid[0], 0, 0, 0.0f, nullptr));
    std::ofstream out(brickFile, std::ios::binary);
    for (const std::string& r : records) out << r;
    out.close();
    writeHeader(brickFile, e, std::uint32_t(records.size()));
    return pair;
}

// Every brick of every level of the pair equals the brick a volume in
// memory of the same values gives, bytes and ranges.
void expectSameBricks(const PairSource& pair, const TestPair& expected) {
    const DenseSource dense(expected.extent, expected.values, kEdge);
    ASSERT_EQ(pair.layout().levelCount(), dense.layout().levelCount());
    std::vector<unsigned char> a(pair.brickBytes()), b(dense.brickBytes());
    for (const BrickKey& key : allBricks(pair.layout())) {
        SCOPED_TRACE(::testing::PrintToString(key));
        pair.read(key, a.data());
        dense.read(key, b.data());
        ASSERT_EQ(a, b);
        const BrickRanges r = pair.ranges(key), d = dense.ranges(key);
        EXPECT_EQ(r.brick.low, d.brick.low);
        EXPECT_EQ(r.brick.high, d.brick.high);
        EXPECT_EQ(r.below.low, d.below.low);
        EXPECT_EQ(r.below.high, d.below.high);
    }
}

std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(filesafety::kStemPrefix, 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

struct FileStamp {
    ino_t inode = 0;
    timespec modified{};
};

FileStamp stampOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim};
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// The cache folder of the process pointed into the scratch folder for the test's life.
class CacheFolderIn {
public:
    explicit CacheFolderIn(const ScratchFolder& scratch) {
        const char* was = std::getenv("XDG_CACHE_HOME");
        if (was) saved_ = was;
        hadOne_ = was != nullptr;
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    }
    ~CacheFolderIn() {
        if (hadOne_)
            ::setenv("XDG_CACHE_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

private:
    std::string saved_;
    bool hadOne_ = false;
};

}  // namespace

// The index's offsets, levels and ranges give the bricks a volume in
// memory gives, whatever the order of the records, with records missing
// (zeros), a record given twice (the later one) and one outside the volume
// (ignored); extents that are no multiple of a record or a brick, and odd
// extents on the way up the levels.
TEST(PairSource, ReadsEveryBrickOfEveryLevelAsTheVolumeInMemory) {
    const struct {
        const char* title;
        Extent extent;
        RecordPlan plan;
    } cases[] = {
        {"records in order", {40, 24, 45}, {}},
        {"records last layer first", {40, 24, 45}, {true, 0, false, false}},
        {"records missing, twice, outside", {37, 19, 30}, {false, 3, true, true}},
        {"reversed and missing", {37, 19, 30}, {true, 4, false, false}},
        {"one voxel", {1, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScratchFolder scratch;
        const CacheFolderIn cache(scratch);
        const std::string name = scratch / "v.datavolume.brk";
        const TestPair expected = writePair(name, c.extent, c.plan);
        const PairSource pair(name, kEdge);
        EXPECT_TRUE(pair.index().built());
        EXPECT_EQ(pair.index().path(), indexBesidePair(name));
        EXPECT_EQ(pair.spacing(), (std::array<double, 3>{1, 1, 2}));
        expectSameBricks(pair, expected);
    }
}

// An index is made once: the next source finds it valid and uses it as it
// is. A pair changed since (rewritten, or only touched) is never read
// through the index of what it was: that one is made again.
TEST(PairIndex, IsMadeOnceAndMadeAgainWhenThePairChanges) {
    const ScratchFolder scratch;
    const CacheFolderIn cache(scratch);
    const std::string name = scratch / "v.datavolume.brk";
    writePair(name, {24, 16, 20});
    {
        const PairSource first(name, kEdge);
        EXPECT_TRUE(first.index().built());
    }
    const FileStamp made = stampOf(indexBesidePair(name));
    const PairSource second(name, kEdge);
    EXPECT_FALSE(second.index().built());
    EXPECT_TRUE(sameStamp(stampOf(indexBesidePair(name)), made));

    TestPair current;
    const struct {
        const char* title;
        std::function<void()> change;
    } changes[] = {
        {"rewritten with other records", [&] { current = writePair(name, {24, 16, 20}, {true, 2, false, false}); }},
        {"touched only", [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 890}};
             EXPECT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.title);
        c.change();
        const PairSource changed(name, kEdge);
        EXPECT_TRUE(changed.index().built());
        expectSameBricks(changed, current);
    }
    EXPECT_EQ(temporariesIn(scratch.path()), std::vector<std::string>());
}

// What is beside the pair under the index's name and is no index of it
// (damaged, cut, grown, of another file, empty) is never trusted: the
// index is made again in its place and the bricks read right.
TEST(PairIndex, ADamagedIndexIsMadeAgain) {
    const struct {
        const char* title;
        std::function<void(std::string&)> damage;
    } damages[] = {
        {"cut short", [](std::string& b) { b.resize(b.size() - 100); }},
        {"one byte more", [](std::string& b) { b.push_back('x'); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"a byte of the header changed", [](std::string& b) { b[20] = char(b[20] ^ 1); }},
        {"an offset changed", [](std::string& b) { b[96 + 8 * 3] = char(b[96 + 8 * 3] ^ 4); }},
        {"a range changed", [](std::string& b) { b[96 + 8 * 18 + 5] = char(b[96 + 8 * 18 + 5] ^ 1); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.title);
        const ScratchFolder scratch;
        const CacheFolderIn cache(scratch);
        const std::string name = scratch / "v.datavolume.brk";
        const TestPair expected = writePair(name, {24, 16, 20});
        { const PairSource first(name, kEdge); }
        std::string bytes = readFile(indexBesidePair(name));
        d.damage(bytes);
        writeFile(indexBesidePair(name), bytes);
        const PairSource again(name, kEdge);
        EXPECT_TRUE(again.index().built());
        expectSameBricks(again, expected);
    }
}

// Where the index cannot be written beside the pair, it goes into the cache
// folder under a name made of the brick file's key, and is found there the
// next time.
TEST(PairIndex, GoesIntoTheCacheFolderWhenThePairsFolderCannotTakeIt) {
    const struct {
        const char* title;
        bool readOnlyFolder;  // else a folder stands at the index's name
    } cases[] = {{"read-only folder", true}, {"a folder at the index's name", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScratchFolder scratch;
        const CacheFolderIn cache(scratch);
        fs::create_directory(scratch / "pair");
        const std::string name = scratch / "pair/v.datavolume.brk";
        const TestPair expected = writePair(name, {24, 16, 20});
        if (!c.readOnlyFolder) fs::create_directory(indexBesidePair(name));
        // Root writes into any folder: the sources are then made by a user that cannot.
        const bool asNobody = c.readOnlyFolder && ::geteuid() == 0;
        if (c.readOnlyFolder) {
            fs::permissions(scratch.path(), fs::perms(0755));
            fs::permissions(scratch / "pair", fs::perms(0555));
            fs::create_directory(scratch / "cache");
            fs::permissions(scratch / "cache", fs::perms(0777));
        }
        const std::string inCache = indexInCache(keyOfOpenFile(
            filesafety::Descriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC)).get(), name));
        const auto makeIndex = [&] {
            if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) throw std::runtime_error("cannot be nobody");
            const PairSource first(name, kEdge);
            if (!first.index().built()) throw std::runtime_error("found an index before making one");
            if (first.index().path() != inCache)
                throw std::runtime_error("index at " + first.index().path() + ", not " + inCache);
        };
        if (asNobody) {
            const ChildOutcome child = runInChild(makeIndex);
            EXPECT_EQ(child.exitCode, 0) << child.err;
        } else {
            makeIndex();
        }
        const PairSource second(name, kEdge);
        EXPECT_FALSE(second.index().built());
        EXPECT_EQ(second.index().path(), inCache);
        expectSameBricks(second, expected);
        EXPECT_EQ(fs::is_directory(indexBesidePair(name)), !c.readOnlyFolder);
        EXPECT_FALSE(fs::is_regular_file(indexBesidePair(name)));
        EXPECT_EQ(temporariesIn(scratch / "pair"), std::vector<std::string>());
        fs::permissions(scratch / "pair", fs::perms(0755));
    }
}

// An index whose file cannot be written is not made at all: one line says
// why, what was at its name stays as it was, and no new file is left.
TEST(PairIndex, IsMadeAllOrNothingUnderAFailingWrite) {
    const ScratchFolder scratch;
    const CacheFolderIn cache(scratch);
    const std::string name = scratch / "v.datavolume.brk";
    writePair(name, {40, 24, 45});
    writeFile(indexBesidePair(name), "an old index that is no index");
    const ChildOutcome child = runWithFileSizeLimit(4096, [&] { const PairSource pair(name, kEdge); });
    EXPECT_EQ(child.exitCode, 1);
    EXPECT_EQ(child.err, "child: cannot write the index " + indexBesidePair(name) + ": File too large\n");
    EXPECT_EQ(readFile(indexBesidePair(name)), "an old index that is no index");
    EXPECT_EQ(temporariesIn(scratch.path()), std::vector<std::string>());
}

// A pair that lacks records its header declares is refused as the importer
// refuses it, before any index is made.
TEST(PairSource, RefusesABrickFileThatLacksRecords) {
    const struct {
        const char* title;
        std::function<void(const std::string&)> damage;
        std::string line;
    } cases[] = {
        {"cut inside a record", [](const std::string& n) { fs::resize_file(n, fs::file_size(n) - 100); },
         "Incomplete brick file: {} (ends 8104 bytes into record 18; its header declares 18 records)"},
        {"fewer records than declared", [](const std::string& n) { writeHeader(n, {24, 16, 20}, 40); },
         "Incomplete brick file: {} (holds 18 of the 40 records its header declares)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScratchFolder scratch;
        const CacheFolderIn cache(scratch);
        const std::string name = scratch / "v.datavolume.brk";
        writePair(name, {24, 16, 20});
        c.damage(name);
        std::string line = c.line;
        line.replace(line.find("{}"), 2, name);
        try {
            const PairSource pair(name, kEdge);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), line);
        }
        EXPECT_FALSE(fs::exists(indexBesidePair(name)));
    }
}
