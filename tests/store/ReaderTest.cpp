// Stores laid out by hand, chunk file by chunk file, read back: boxes across
// chunks and shards, missing chunks and shards as the fill value, an image
// one folder down, and the damaged or hostile stores refused with one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "store/ArrayMetadata.h"
#include "store/Codecs.h"
#include "store/ImageMetadata.h"
#include "store/ShardIndex.h"
#include "store/StoreError.h"
#include "store/StoreReader.h"
#include "volume/MemoryBudget.h"

using namespace store;
namespace fs = std::filesystem;

namespace {

// Chunk keys are joined with slashes, so each chunk lies in nested folders that must exist before
// its file is written.
void putFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    writeFile(path, bytes);
}

// Building the string from iterators keeps zero bytes, which chunks and shard indexes contain.
void putFile(const fs::path& path, const Bytes& bytes) { putFile(path, std::string(bytes.begin(), bytes.end())); }

// The value of voxel (z, y, x) of the hand-made level.
std::uint16_t voxelAt(std::uint64_t z, std::uint64_t y, std::uint64_t x) { return std::uint16_t(1000 * z + 10 * y + x); }

// A z, y, x image of u16 voxels 1000 z + 10 y + x whose levels store every
// chunk but those skip names, through coding.
class HandMadeStore {
public:
    // Only sets up the metadata. Nothing reaches the disk before write(), so a test can still
    // choose codecs or sharding through array().
    HandMadeStore(const fs::path& folder, int format, std::vector<std::uint64_t> shape,
                  std::vector<std::uint64_t> chunks)
        : folder_(folder) {
        array_.zarrFormat = format;
        array_.type = DataType::U16;
        array_.shape = shape;
        array_.gridShape = chunks;
        array_.coding = {DataType::U16, false, {}};
        // No voxel of an image up to 7 columns wide has the value 7, since that needs x = 7 in the
        // first row. Filled voxels therefore cannot be mistaken for stored ones.
        std::uint16_t fill = 7;
        std::memcpy(array_.fillValue.data(), &fill, 2);
        array_.v2Keys = format == 2;
        array_.separator = '/';
    }

    // Changes made after write() leave the files as they are. One damage case below relies on this
    // to rewrite the level's metadata alone.
    ArrayMetadata& array() { return array_; }

    // Writes the group, level 0 and its chunks but the skipped ones.
    void write(const std::vector<std::vector<std::uint64_t>>& skip = {}) {
        ImageMetadata image;
        image.version = array_.zarrFormat == 2 ? "0.4" : "0.5";
        // The role given here is the same for all three axes; assignAxisRoles, called next, tells
        // them apart.
        for (const char* name : {"z", "y", "x"}) image.axes.push_back({name, "space", "micrometer", AxisRole::X, ""});
        assignAxisRoles(image.axes, "");
        image.levels.push_back({"0", {2.0, 0.5, 0.5}, {0, 0, 0}});
        // Format 2 keeps the group marker and its attributes in two files, format 3 puts both in
        // one zarr.json.
        if (array_.zarrFormat == 2) {
            putFile(folder_ / ".zgroup", v2GroupText());
            putFile(folder_ / ".zattrs", imageMetadataText(image, 2));
            putFile(folder_ / "0" / ".zarray", arrayMetadataText(array_));
        } else {
            putFile(folder_ / "zarr.json", imageMetadataText(image, 3));
            putFile(folder_ / "0" / "zarr.json", arrayMetadataText(array_));
        }
        const std::vector<std::uint64_t> files = gridCounts();
        for (std::uint64_t z = 0; z < files[0]; ++z)
            for (std::uint64_t y = 0; y < files[1]; ++y)
                for (std::uint64_t x = 0; x < files[2]; ++x) {
                    const std::vector<std::uint64_t> index{z, y, x};
                    // The indexes in skip count files, so in a sharded array each one leaves out a
                    // whole shard.
                    if (std::find(skip.begin(), skip.end(), index) != skip.end()) continue;
                    putFile(folder_ / "0" / chunkKey(array_, index), array_.sharding ? shard(index) : chunk(index));
                }
    }

    // The stored bytes of the chunk at index of chunkShape.
    Bytes chunk(const std::vector<std::uint64_t>& index) const {
        // In a sharded array this is the shape of an inner chunk, and index then counts inner
        // chunks over the whole level. Chunks at the edge are stored at full size: with 5 layers
        // in chunks of 2, the last chunk also holds a layer 5 that lies outside the image.
        const std::vector<std::uint64_t>& c = array_.chunkShape();
        std::vector<std::uint16_t> voxels(c[0] * c[1] * c[2], 0);
        for (std::uint64_t z = 0; z < c[0]; ++z)
            for (std::uint64_t y = 0; y < c[1]; ++y)
                for (std::uint64_t x = 0; x < c[2]; ++x)
                    voxels[(z * c[1] + y) * c[2] + x] = voxelAt(index[0] * c[0] + z, index[1] * c[1] + y, index[2] * c[2] + x);
        return encodeChunk(array_.chunkCoding(), voxels.data(), voxels.size() * 2);
    }

    // A shard whose inner chunks lie in reverse order, the last one missing.
    Bytes shard(const std::vector<std::uint64_t>& index) const {
        const Sharding& s = *array_.sharding;
        const std::vector<std::uint64_t> per = s.chunksPerShard(array_.gridShape);
        const std::size_t count = per[0] * per[1] * per[2];
        const ShardIndexCoding coding{s.indexBigEndian, s.indexChecksum, s.indexAtStart};
        std::vector<ShardEntry> entries(count);
        Bytes body;
        // Entries count their offsets from the start of the shard, so an index placed in front
        // shifts each of them by its own length.
        const std::uint64_t start = s.indexAtStart ? shardIndexBytes(count, coding) : 0;
        // The test lowers i before the body runs, so with 8 chunks the loop goes from 6 down to 0.
        // Entry 7 keeps its default value and is read back as a missing chunk.
        for (std::size_t i = count - 1; i-- > 0;) {
            // The last axis runs fastest: with 2x2x2 chunks per shard, i = 5 gives (1, 0, 1).
            const std::vector<std::uint64_t> inner{i / (per[1] * per[2]), i / per[2] % per[1], i % per[2]};
            // In shard (1, 0, 1) the inner chunk (1, 0, 1) is chunk (3, 0, 3) of the level.
            const Bytes c = chunk({index[0] * per[0] + inner[0], index[1] * per[1] + inner[1], index[2] * per[2] + inner[2]});
            entries[i] = {start + body.size(), c.size()};
            body.insert(body.end(), c.begin(), c.end());
        }
        const Bytes table = encodeShardIndex(entries, coding);
        Bytes out = s.indexAtStart ? table : body;
        // Both conditionals name the same vector and make no copy, as the two iterators must come
        // from one container.
        out.insert(out.end(), (s.indexAtStart ? body : table).begin(), (s.indexAtStart ? body : table).end());
        return out;
    }

    // Files per axis, rounded up: shape 5, 6, 7 in chunks of 2, 4, 3 needs 3, 2, 3 files. With
    // sharding gridShape is the shard's shape, so shards are counted.
    std::vector<std::uint64_t> gridCounts() const {
        std::vector<std::uint64_t> counts;
        for (std::size_t i = 0; i < 3; ++i) counts.push_back((array_.shape[i] + array_.gridShape[i] - 1) / array_.gridShape[i]);
        return counts;
    }

private:
    fs::path folder_;
    ArrayMetadata array_;
};

// The buffer is sized from z, y and x alone, so a valid box must span one index on each of the
// first two axes.
std::vector<std::uint16_t> readBox(const StoreReader& reader, Extents offset, Extents size) {
    std::vector<std::uint16_t> voxels(size[2] * size[3] * size[4]);
    reader.read(0, StoreBox{offset, size}, voxels.data());
    return voxels;
}

// The expected voxels of a z, y, x box, with fill where isMissing says.
std::vector<std::uint16_t> expectedBox(Extents offset, Extents size,
                                       const std::function<bool(std::uint64_t, std::uint64_t, std::uint64_t)>& isMissing) {
    // Voxels are listed with x fastest, the order in which readBox receives them, so the two
    // vectors compare directly.
    std::vector<std::uint16_t> voxels;
    for (std::uint64_t z = offset[2]; z < offset[2] + size[2]; ++z)
        for (std::uint64_t y = offset[3]; y < offset[3] + size[3]; ++y)
            for (std::uint64_t x = offset[4]; x < offset[4] + size[4]; ++x)
                voxels.push_back(isMissing(z, y, x) ? 7 : voxelAt(z, y, x));
    return voxels;
}

}  // namespace

TEST(StoreReader, DescribesAV2ImageAndReadsBoxesAcrossChunks) {
    ScratchFolder scratch;
    HandMadeStore store(scratch.path(), 2, {5, 6, 7}, {2, 4, 3});
    store.array().coding.codecs = {ByteCodec{}};
    store.array().coding.codecs[0].typesize = 2;
    // The skipped chunk lies at the far x edge, where it is only one voxel wide inside the image.
    store.write({{1, 0, 2}});
    const StoreReader reader(scratch.path().string());
    const StoreDescription& d = reader.description();
    EXPECT_EQ(d.zarrFormat, 2);
    EXPECT_EQ(d.ngffVersion, "0.4");
    EXPECT_EQ(d.type, DataType::U16);
    EXPECT_EQ(d.coding, "blosc lz4 shuffle");
    EXPECT_FALSE(d.hasAxis(AxisRole::T));
    EXPECT_EQ(d.unit(AxisRole::Y), "micrometer");
    ASSERT_EQ(d.levels.size(), 1u);
    // Axes the image lacks count as length 1, so shapes and boxes have five entries whatever the
    // store holds.
    EXPECT_EQ(d.levels[0].shape, (Extents{1, 1, 5, 6, 7}));
    EXPECT_EQ(d.levels[0].chunks, (Extents{1, 1, 2, 4, 3}));
    EXPECT_EQ(d.levels[0].scale[2], 2.0);

    // Chunk (1, 0, 2) holds z 2..3, y 0..3, x 6.
    const auto missing = [](std::uint64_t z, std::uint64_t y, std::uint64_t x) { return z / 2 == 1 && y < 4 && x == 6; };
    // The boxes are the whole image, one that crosses chunk borders on all three axes and touches
    // the missing chunk, and the last voxel alone, which lies in a chunk that reaches past the
    // image.
    for (const auto& [offset, size] : std::vector<std::pair<Extents, Extents>>{
             {{0, 0, 0, 0, 0}, {1, 1, 5, 6, 7}}, {{0, 0, 1, 3, 2}, {1, 1, 3, 2, 5}}, {{0, 0, 4, 5, 6}, {1, 1, 1, 1, 1}}})
        EXPECT_EQ(readBox(reader, offset, size), expectedBox(offset, size, missing));
    // Layers 4 and 5 are asked of an image with 5 layers, so the box ends one layer too far.
    EXPECT_THROW(readBox(reader, {0, 0, 4, 0, 0}, {1, 1, 2, 1, 1}), std::invalid_argument);
    // Index 1 does not exist on an axis of length 1, even one the store does not have.
    EXPECT_THROW(readBox(reader, {0, 1, 0, 0, 0}, {1, 1, 1, 1, 1}), std::invalid_argument);
}

TEST(StoreReader, ReadsShardsWithTheIndexAtEitherEndAndChunksInAnyOrder) {
    for (const bool atStart : {false, true}) {
        ScratchFolder scratch;
        HandMadeStore store(scratch.path(), 3, {5, 6, 7}, {2, 6, 4});
        Sharding sharding;
        // Shards of 2x6x4 voxels hold 2x2x2 of these chunks. The level needs 3x1x2 shards, and the
        // file index skipped below is the last of them.
        sharding.chunkShape = {1, 3, 2};
        sharding.inner = {DataType::U16, true, {ByteCodec{}}};
        sharding.inner.codecs[0].kind = ByteCodecKind::Zstd;
        sharding.indexAtStart = atStart;
        store.array().sharding = sharding;
        store.write({{2, 0, 1}});
        const StoreReader reader(scratch.path().string());
        EXPECT_EQ(reader.description().coding, "shards of 2x2x2 chunks, zstd");
        // The file extents are those of a shard, not of the chunks inside it.
        EXPECT_EQ(reader.description().levels[0].files, (Extents{1, 1, 2, 6, 4}));
        // Each shard leaves out its last inner chunk (z odd, y 3..5, x 2..3
        // of the shard); shard (2, 0, 1) is missing whole.
        const auto missing = [](std::uint64_t z, std::uint64_t y, std::uint64_t x) {
            return (z % 2 == 1 && y >= 3 && x % 4 >= 2) || (z >= 4 && x >= 4);
        };
        const Extents all{1, 1, 5, 6, 7};
        EXPECT_EQ(readBox(reader, {0, 0, 0, 0, 0}, all), expectedBox({0, 0, 0, 0, 0}, all, missing)) << atStart;
    }
}

TEST(StoreReader, FindsTheOneImageOfAGroupOrReadsAPlainArray) {
    ScratchFolder scratch;
    putFile(scratch.path() / ".zgroup", v2GroupText());
    putFile(scratch.path() / ".zattrs", std::string(R"({"bioformats2raw.layout": 3})"));
    // A group without an image beside the real one must not count as a second image; the open
    // below still finds just folder 0.
    putFile(scratch.path() / "OME" / ".zgroup", v2GroupText());
    HandMadeStore(scratch.path() / "0", 2, {3, 4, 5}, {3, 4, 5}).write();
    EXPECT_EQ(StoreReader(scratch.path().string()).description().path, (scratch.path() / "0").string());

    // The second image makes the group ambiguous, so the same path that opened above is now
    // refused.
    HandMadeStore(scratch.path() / "1", 2, {3, 4, 5}, {3, 4, 5}).write();
    EXPECT_EQ(refusal([&] { StoreReader reader(scratch.path().string()); }),
              scratch.path().string() + ": holds 2 images (0, 1); name the folder of one");

    // Opened at the array itself, the level has no image metadata above it to take a version from,
    // yet its three axes and its voxels can still be read.
    const StoreReader plain((scratch.path() / "1" / "0").string());
    EXPECT_EQ(plain.description().ngffVersion, "");
    EXPECT_EQ(plain.description().axes.size(), 3u);
    EXPECT_EQ(readBox(plain, {0, 0, 2, 3, 4}, {1, 1, 1, 1, 1}), std::vector<std::uint16_t>{voxelAt(2, 3, 4)});
}

TEST(StoreReader, RefusesStoresThatAreDamagedOrHostileWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, HandMadeStore&)> damage;
        std::string line;  // {} is the store's folder
        bool onRead;       // refused when read, not when opened
    };
    // Each damage runs on a freshly written, intact store, so a refusal comes from that one
    // change.
    const std::vector<Case> cases = {
        {"no store", [](const fs::path& s, HandMadeStore&) { fs::remove_all(s), fs::create_directories(s); },
         "{}: holds no Zarr store (no .zgroup, .zattrs, .zarray or zarr.json)", false},
        {"no image", [](const fs::path& s, HandMadeStore&) { putFile(s / ".zattrs", std::string("{}")); },
         "{}: holds no image (no \"multiscales\" in its group or one folder down)", false},
        {"no level array", [](const fs::path& s, HandMadeStore&) { fs::remove(s / "0" / ".zarray"); },
         "{}/0: holds no Zarr v2 array", false},
        {"fewer dimensions than axes",
         [](const fs::path& s, HandMadeStore& h) {
             // Only .zarray is written again, with two dimensions, while the group's attributes
             // still name three axes.
             h.array().shape = {6, 7};
             h.array().gridShape = {4, 3};
             putFile(s / "0" / ".zarray", arrayMetadataText(h.array()));
         },
         "{}/0/.zarray: has 2 dimensions for 3 axes", false},
        {"chunk larger than any encoding",
         [](const fs::path& s, HandMadeStore&) { putFile(s / "0" / "0/0/0", std::string(200000, 'x')); },
         "{}/0/0/0/0: its 200000 bytes are more than any encoding of a chunk of 48 bytes", true},
        {"chunk that is a folder", [](const fs::path& s, HandMadeStore&) {
             // The chunk's file has to go first, as a folder cannot be created under a name that a
             // file holds.
             fs::remove(s / "0" / "1/1/1");
             fs::create_directories(s / "0" / "1/1/1");
         },
         "{}/0/1/1/1: is not a regular file", true},
        {"chunk that decodes short", [](const fs::path& s, HandMadeStore&) { putFile(s / "0" / "0/0/0", std::string(40, 'x')); },
         "{}/0/0/0/0: decodes to 40 bytes, not the chunk's 48", true},
        {"dataset outside the image",
         [](const fs::path& s, HandMadeStore&) {
             // The 11 characters replaced are the key, colon, space and quoted 0, so the search
             // depends on how the metadata text is spaced. If it found nothing, replace would
             // throw.
             std::string attrs = readFile(s / ".zattrs");
             attrs.replace(attrs.find("\"path\": \"0\""), 11, "\"path\": \"0/../../x\"");
             putFile(s / ".zattrs", attrs);
         },
         "{}/.zattrs: dataset path \"0/../../x\" is not a plain path inside the image", false},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch;
        const fs::path folder = scratch.path() / "s.ome.zarr";
        // A chunk holds 2 * 4 * 3 voxels of 2 bytes, the 48 bytes named in the expected lines. No
        // codec is set, so a file of 40 bytes also decodes to 40.
        HandMadeStore store(folder, 2, {5, 6, 7}, {2, 4, 3});
        store.write();
        c.damage(folder, store);
        std::string line = c.line;
        line.replace(line.find("{}"), 2, folder.string());
        EXPECT_EQ(refusal([&] {
                      StoreReader reader(folder.string());
                      // A store damaged only in its chunks has to open and fail on the read. For
                      // the other cases, getting past the constructor is itself a failure.
                      if (c.onRead) readBox(reader, {0, 0, 0, 0, 0}, {1, 1, 5, 6, 7});
                      else ADD_FAILURE() << c.name << " opened";
                  }),
                  line)
            << c.name;
    }
}

TEST(StoreReader, RefusesAShardIndexThatPointsOutsideItsShard) {
    ScratchFolder scratch;
    // Shape and shard are the same size, so the level is a single shard with 8 inner chunks.
    HandMadeStore store(scratch.path(), 3, {2, 6, 4}, {2, 6, 4});
    Sharding sharding;
    sharding.chunkShape = {1, 3, 2};
    sharding.inner = {DataType::U16, false, {}};
    store.array().sharding = sharding;
    store.write();
    const fs::path shard = scratch.path() / "0" / "c/0/0/0";
    // An inner chunk is 1 * 3 * 2 voxels of 2 bytes, so 12 bytes from offset 0 is a valid entry.
    // Entry 5 alone is then made to reach too far.
    std::vector<ShardEntry> entries(8, ShardEntry{0, 12});
    entries[5] = {0, 1u << 20};
    Bytes bytes(8 * 12, 0);
    // The default index coding has to match the defaults of sharding above. The 96 bytes of chunks
    // and 132 of index, 8 entries of 16 bytes and a checksum of 4, make the 228 in the message.
    const Bytes index = encodeShardIndex(entries, {});
    bytes.insert(bytes.end(), index.begin(), index.end());
    putFile(shard, bytes);
    EXPECT_EQ(refusal([&] { readBox(StoreReader(scratch.path().string()), {0, 0, 0, 0, 0}, {1, 1, 2, 6, 4}); }),
              shard.string() + ": index entry 5 (0, 1048576) reaches outside the shard's 228 bytes");
}

// Chunks of 256 MiB, the most a chunk may be, none of them stored: a read in
// a process that may use 512 MiB is refused before it takes their memory.
TEST(StoreReader, CountsTheMemoryOfTheChunksItDecodesBeforeTakingIt) {
    ScratchFolder scratch;
    HandMadeStore store(scratch.path(), 2, {512, 1024, 1024}, {128, 1024, 1024});
    // All four chunks are skipped, so write() builds and stores none of them and the test itself
    // needs little memory.
    store.write({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    // The limit is set in a child process so that it does not hold for the tests that follow. The
    // child prints the error, and the parent checks its output.
    const ChildOutcome child = runWithLimit(RLIMIT_RSS, rlim_t(512) << 20, [&] {
        // One voxel from each of the 512 layers makes a result of 1 KiB, but the column passes
        // through all four chunks of 256 MiB.
        std::vector<std::uint16_t> column(512);
        try {
            StoreReader(scratch.path().string()).read(0, StoreBox{{0, 0, 0, 0, 0}, {1, 1, 512, 1, 1}}, column.data());
        } catch (const brickvis::OutOfMemory& e) {
            std::printf("%s\n", e.what());
        }
    });
    // Only the start of the message is compared, so the wording after it may change without
    // failing the test.
    const std::string expected = "reading " + (scratch.path() / "0").string() + " needs ";
    EXPECT_EQ(child.out.substr(0, expected.size()), expected) << child.out << child.err;
}
