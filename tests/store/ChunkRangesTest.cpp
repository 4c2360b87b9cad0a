// The chunk ranges the writer keeps beside a store, read back as the paged
// source reads them: a band's ranges hold only while the chunk files it
// names are as they were written, and a file of them that contradicts its
// level is refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "store/ChunkRanges.h"

namespace {

// Level 0 of a store as the ranges of time point 0, channel 0 are read.
store::RangedLevel rangedLevelZero(const store::StoreReader& reader) {
    const store::StoreLevel& level = reader.description().levels[0];
    store::RangedLevel ranged;
    ranged.imageFolder = reader.description().path;
    ranged.levelPath = level.path;
    for (std::size_t role = 2; role < store::kRoles; ++role) {
        ranged.chunkGrid.push_back((level.shape[role] + level.chunks[role] - 1) / level.chunks[role]);
        ranged.fileChunks.push_back(level.files[role] / level.chunks[role]);
    }
    ranged.filePath = [&reader](std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t y, std::uint64_t x) {
        return reader.filePath(0, {t, c, z, y, x});
    };
    return ranged;
}

// The first band's ranges file changed through what it decodes to.
std::function<void(std::string&)> decoded(const std::function<void(store::BandChunkRanges&)>& change) {
    return [change](std::string& text) {
        store::BandChunkRanges band = *store::parseChunkRanges(text, "band");
        change(band);
        text = store::chunkRangesText(band);
    };
}

}  // namespace

// 12 x 10 x 9 voxels in chunks of 4^3 and shards of 2^3 chunks: 3^3 chunks
// in 2^3 files, the first band of files holding 18 chunks in 4 files.
TEST(ChunkRanges, ABandHoldsWhileItsFilesAreAsWrittenAndIsRefusedWhenItContradictsItsLevel) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        std::size_t ranges;   // read when accepted
        std::string refusal;  // after the band file's path; "" when accepted
    };
    const std::string outside = ": names a chunk outside its band or a range that is none";
    const Case cases[] = {
        {"as written", [](std::string&) {}, 27, ""},
        {"a file's size differs", decoded([](store::BandChunkRanges& b) { b.files[1].bytes += 1; }), 9, ""},
        {"a file's time differs", decoded([](store::BandChunkRanges& b) { b.files[3].modifiedNs -= 1; }), 9, ""},
        {"the older format", [](std::string& text) { text = "BVRANGE1"; }, 9, ""},
        {"a file left out", decoded([](store::BandChunkRanges& b) { b.files.pop_back(); }), 0,
         ": does not name every chunk file of its band"},
        {"a file of the next band", decoded([](store::BandChunkRanges& b) { b.files[0].z = 1; }), 0,
         ": names a chunk file outside its band"},
        {"a chunk of the next band", decoded([](store::BandChunkRanges& b) { b.ranges[0].z = 2; }), 0, outside},
        {"a range that is none", decoded([](store::BandChunkRanges& b) { b.ranges[0].low = b.ranges[0].high + 1; }),
         0, outside},
        {"more files than records", [](std::string& text) { text[8] = char(0x7f); }, 0,
         ": names more files than it holds"},
        {"cut inside a record", [](std::string& text) { text.pop_back(); }, 0, ": is no file of chunk ranges"},
    };
    const ScratchFolder scratch;
    store::StoreImage image;
    image.type = store::DataType::U16;
    image.shape = {1, 1, 12, 10, 9};
    store::StoreOptions options;
    options.zarrFormat = 3;
    options.chunks = {4, 4, 4};
    options.shardChunks = {2, 2, 2};
    writeInSlabs(scratch / "s.ome.zarr", image, options, patternVolume<std::uint16_t>(12, 10, 9), 12);
    const store::StoreReader reader(scratch / "s.ome.zarr");
    const std::string band = store::chunkRangesFolder(reader.description().path, "0") + "/0.0.0";
    const std::string written = readFile(band);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = written;
        c.change(text);
        writeFile(band, text);
        std::size_t read = 0;
        const std::string refused =
            refusal([&] { read = store::readChunkRanges(rangedLevelZero(reader), 0, 0).size(); });
        EXPECT_EQ(refused, c.refusal.empty() ? "(accepted)" : band + c.refusal);
        EXPECT_EQ(read, c.ranges);
    }
}
