// Stores written slab by slab and read back voxel for voxel: every voxel
// type, codec, byte order and Zarr version, shards with the index at either
// end, time and channel axes, 2D images, and each level of the pyramid
// against the mean of the blocks below it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "store/StoreError.h"
#include "store/StoreReader.h"
#include "store/StoreWriter.h"

using namespace store;
namespace fs = std::filesystem;
using Codec = StoreCompression::Codec;

namespace {

// Writes patterned volumes through StoreWriter into a scratch folder, reads them back through
// StoreReader, and compares both the description and the voxels with values worked out apart from
// the store. The rows of kStores drive the parameterized test, which picks the C++ voxel type at
// run time and hands the row to expectRoundTrip. The tests after it cover what the table holds
// fixed: several time points and channels, a plane without depth, chunk depths that split layer
// pairs, and the calls and settings the writer must refuse. Expected pyramid levels come from
// halving the expected volume again and again, never from voxels read back.
struct WrittenStore {
    const char* name;
    DataType type;
    int zarrFormat;
    StoreCompression compression;
    std::array<std::uint64_t, 3> shardChunks;
    bool bigEndian;
    bool indexAtStart;
    char separator;
};

StoreCompression blosc(const char* compressor, BloscShuffle shuffle) {
    return {Codec::Blosc, compressor, shuffle, 5};
}
// The compressor and shuffle are filled in only to reach the level, which comes last by position.
StoreCompression codec(Codec c) { return {c, "lz4", BloscShuffle::Byte, 3}; }

// Shard counts of {0, 0, 0} mean no shards, and only format 3 rows have others. {2, 1, 3} differs
// on each axis, so mixed-up axes would show.
const WrittenStore kStores[] = {
    {"U8BloscLz4", DataType::U8, 2, blosc("lz4", BloscShuffle::Byte), {0, 0, 0}, false, false, '/'},
    {"I8BloscZstdBitshuffleDotKeys", DataType::I8, 2, blosc("zstd", BloscShuffle::Bit), {0, 0, 0}, false, false, '.'},
    {"U16ZstdBigEndian", DataType::U16, 2, codec(Codec::Zstd), {0, 0, 0}, true, false, '/'},
    {"I16Gzip", DataType::I16, 2, codec(Codec::Gzip), {0, 0, 0}, false, false, '/'},
    {"U32Zlib", DataType::U32, 2, codec(Codec::Zlib), {0, 0, 0}, false, false, '/'},
    {"I32Uncompressed", DataType::I32, 2, codec(Codec::None), {0, 0, 0}, false, false, '.'},
    {"F32BloscZlibNoShuffle", DataType::F32, 2, blosc("zlib", BloscShuffle::None), {0, 0, 0}, false, false, '/'},
    {"I64LabelsBlosc", DataType::I64, 2, blosc("lz4", BloscShuffle::Byte), {0, 0, 0}, false, false, '/'},
    {"V3F64BloscLz4", DataType::F64, 3, blosc("lz4", BloscShuffle::Byte), {0, 0, 0}, false, false, '/'},
    {"V3U64ShardsIndexAtEnd", DataType::U64, 3, codec(Codec::Zstd), {2, 2, 2}, false, false, '/'},
    {"V3U16ShardsIndexAtStartBigEndian", DataType::U16, 3, codec(Codec::Gzip), {2, 1, 3}, true, true, '/'},
    {"V3F32UncompressedShards", DataType::F32, 3, codec(Codec::None), {1, 2, 2}, false, false, '/'},
};

// GoogleTest finds this by its name and argument type and prints the row's name in place of the
// bytes of the struct.
void PrintTo(const WrittenStore& s, std::ostream* os) { *os << s.name; }

class StoreRoundTrip : public testing::TestWithParam<WrittenStore> {};

// T must be the C++ type of s.type: it sets both the pattern written and the buffer that is read
// into.
template <typename T>
void expectRoundTrip(const WrittenStore& s) {
    ScratchFolder scratch;
    const std::string path = scratch / "image.ome.zarr";
    StoreImage image;
    // Odd sizes leave partial blocks at the far edges: 13, 11, 9 halves to 7, 6, 5 and then to 4,
    // 3, 3, which fits one chunk of 4 and ends the pyramid.
    image.shape = {1, 1, 13, 11, 9};
    image.type = s.type;
    image.scale = {1, 1, 2.0, 0.5, 0.5};
    image.translation = {0, 0, 10, 0, 0};
    image.spaceUnit = "micrometer";
    StoreOptions options;
    options.zarrFormat = s.zarrFormat;
    options.chunks = {4, 4, 4};
    options.shardChunks = s.shardChunks;
    options.shardIndexAtStart = s.indexAtStart;
    options.compression = s.compression;
    options.bigEndian = s.bigEndian;
    options.separator = s.separator;
    const Volume<T> volume = patternVolume<T>(13, 11, 9);
    // Slabs of 3 layers against chunks of 4: the chunk borders at layers 4 and 8 fall inside a
    // slab, so the writer has to carry layers over from one call to the next.
    writeInSlabs(path, image, options, volume, 3);

    const StoreReader reader(path);
    const StoreDescription& d = reader.description();
    EXPECT_EQ(d.zarrFormat, s.zarrFormat);
    EXPECT_EQ(d.ngffVersion, s.zarrFormat == 2 ? "0.4" : "0.5");
    EXPECT_EQ(d.type, s.type);
    EXPECT_EQ(d.unit(AxisRole::Z), "micrometer");
    // An ASSERT, since the lines below index the levels and must not run when there are fewer.
    ASSERT_EQ(d.levels.size(), 3u);
    EXPECT_EQ(d.levels[1].shape, (Extents{1, 1, 7, 6, 5}));
    EXPECT_EQ(d.levels[2].shape, (Extents{1, 1, 4, 3, 3}));
    // Chunks are cut to the level's shape where that is smaller, here 3 instead of 4 in y and x.
    EXPECT_EQ(d.levels[2].chunks, (Extents{1, 1, 4, 3, 3}));
    EXPECT_EQ(d.levels[1].scale, (std::array<double, kRoles>{1, 1, 4.0, 1.0, 1.0}));
    // A halved voxel sits at the centre of its block: layers at 10 and 12 give 11, rows at 0 and
    // 0.5 give 0.25.
    EXPECT_EQ(d.levels[1].translation, (std::array<double, kRoles>{0, 0, 11.0, 0.25, 0.25}));
    ASSERT_EQ(d.channels.size(), 1u);
    EXPECT_EQ(d.channels[0].start, double(volume.lowest()));
    EXPECT_EQ(d.channels[0].end, double(volume.highest()));

    // Nothing in the image marks it as labels; 64-bit integers alone are expected to take the
    // first voxel of a block instead of the mean.
    const bool labels = std::is_integral_v<T> && sizeof(T) == 8;
    Volume<T> expected = volume;
    for (std::size_t level = 0; level < d.levels.size(); ++level) {
        // Exact comparison works for floats too: a block has 1, 2, 4 or 8 voxels, so means of the
        // pattern's quarters have no rounding error in binary.
        EXPECT_EQ(readLevel<T>(reader, level, 0, 0).values, expected.values) << "level " << level;
        expected = halvedVolume(expected, labels);
    }
}

}  // namespace

TEST_P(StoreRoundTrip, ReadsBackEveryVoxelOfEveryLevel) {
    const WrittenStore& s = GetParam();
    // Only the type of zero is used, to choose the template instance.
    withWritableType(s.type, [&](auto zero) { expectRoundTrip<decltype(zero)>(s); });
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, which
// binds the names in kStores.
INSTANTIATE_TEST_SUITE_P(EachTypeAndCodec, StoreRoundTrip, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<WrittenStore>& info) { return info.param.name; });

TEST(StoreWriter, WritesTimeAndChannelAxesAndAWindowPerChannel) {
    ScratchFolder scratch;
    const std::string path = scratch / "series.ome.zarr";
    StoreImage image;
    image.axes = "tczyx";
    image.shape = {2, 3, 5, 6, 7};
    image.type = DataType::I16;
    image.timeUnit = "second";
    StoreOptions options;
    options.chunks = {2, 4, 4};
    std::vector<Volume<std::int16_t>> volumes;
    {
        // The inner scope destroys the writer before the store is opened for reading.
        StoreWriter writer(path, image, options);
        for (std::uint64_t t = 0; t < 2; ++t)
            for (std::uint64_t c = 0; c < 3; ++c) {
                volumes.push_back(patternVolume<std::int16_t>(5, 6, 7, int(10 * t + 100 * c)));
                writer.write(t, c, 0, 5, volumes.back().values.data());
            }
        writer.finish();
    }
    const StoreReader reader(path);
    const StoreDescription& d = reader.description();
    ASSERT_EQ(d.axes.size(), 5u);
    EXPECT_EQ(d.axes[0].unit, "second");
    ASSERT_EQ(d.levels.size(), 3u);
    // Only z, y and x are halved; the 2 time points and 3 channels stay on every level.
    EXPECT_EQ(d.levels[1].shape, (Extents{2, 3, 3, 3, 4}));
    EXPECT_EQ(d.levels[2].shape, (Extents{2, 3, 2, 2, 2}));
    ASSERT_EQ(d.channels.size(), 3u);
    for (std::uint64_t c = 0; c < 3; ++c) {
        // A channel's window spans all its time points. Volumes were added channel by channel
        // within a time point, so c and 3 + c are the same channel at t 0 and t 1.
        EXPECT_EQ(d.channels[c].start, std::min(volumes[c].lowest(), volumes[3 + c].lowest()));
        EXPECT_EQ(d.channels[c].end, std::max(volumes[c].highest(), volumes[3 + c].highest()));
    }
    for (std::uint64_t t = 0; t < 2; ++t)
        for (std::uint64_t c = 0; c < 3; ++c) {
            EXPECT_EQ(readLevel<std::int16_t>(reader, 0, t, c).values, volumes[t * 3 + c].values);
            EXPECT_EQ(readLevel<std::int16_t>(reader, 1, t, c).values, halvedVolume(volumes[t * 3 + c], false).values);
        }
}

TEST(StoreWriter, HalvesA2DImageInYAndXOnly) {
    ScratchFolder scratch;
    const std::string path = scratch / "plane.ome.zarr";
    StoreImage image;
    image.axes = "yx";
    // The shape keeps five entries whatever the axes are; those not named in "yx" stay 1.
    image.shape = {1, 1, 1, 70, 50};
    image.type = DataType::F32;
    StoreOptions options;
    options.chunks = {64, 16, 16};
    const Volume<float> plane = patternVolume<float>(1, 70, 50);
    writeInSlabs(path, image, options, plane, 1);
    const StoreReader reader(path);
    // 70 x 50 goes to 35 x 25, 18 x 13 and 9 x 7. The third still exceeds a chunk of 16 in y, so a
    // fourth is needed.
    ASSERT_EQ(reader.description().levels.size(), 4u);
    EXPECT_EQ(reader.description().levels[3].shape, (Extents{1, 1, 1, 9, 7}));
    // Doubling z along with y and x would give 8 here.
    EXPECT_EQ(reader.description().levels[3].scale[2], 1.0);
    Volume<float> expected = plane;
    for (std::size_t level = 0; level < 4; ++level, expected = halvedVolume(expected, false))
        EXPECT_EQ(readLevel<float>(reader, level, 0, 0).values, expected.values) << "level " << level;
}

// Bands of 3 layers: the layer pairs that make the next level straddle them.
TEST(StoreWriter, HalvesLayerPairsAcrossBandsOfOddDepth) {
    ScratchFolder scratch;
    const std::string path = scratch / "odd.ome.zarr";
    StoreImage image;
    image.shape = {1, 1, 13, 11, 9};
    image.type = DataType::U16;
    StoreOptions options;
    // The bands are layers 0-2, 3-5, 6-8, 9-11 and 12, so the pairs 2-3 and 8-9 are split between
    // two of them, and layer 12 has no partner.
    options.chunks = {3, 5, 4};
    const Volume<std::uint16_t> volume = patternVolume<std::uint16_t>(13, 11, 9);
    writeInSlabs(path, image, options, volume, 2);
    const StoreReader reader(path);
    // Depth goes 13, 7, 4, 2: the 4 layers of the third level do not fit a chunk of 3, which adds
    // the fourth.
    ASSERT_EQ(reader.description().levels.size(), 4u);
    Volume<std::uint16_t> expected = volume;
    for (std::size_t level = 0; level < 4; ++level, expected = halvedVolume(expected, false))
        EXPECT_EQ(readLevel<std::uint16_t>(reader, level, 0, 0).values, expected.values) << "level " << level;
}

TEST(StoreWriter, TakesSlabsOnlyInOrderAndFinishesOnlyWhenWhole) {
    ScratchFolder scratch;
    StoreImage image;
    image.shape = {1, 1, 4, 3, 3};
    const std::vector<std::uint8_t> layer(9, 1);
    {
        StoreWriter writer(scratch / "s.ome.zarr", image);
        writer.write(0, 0, 0, 1, layer.data());
        try {
            // Skips layer 1. The message is checked as well, since it must name the slab expected
            // next.
            writer.write(0, 0, 2, 1, layer.data());
            ADD_FAILURE() << "a slab out of order was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "slab t 0, c 0, z 2 (1 layers) is not the next: t 0, c 0, z 1");
        }
        // Starts at the right layer but would end at 5 of 4. The count has to be refused before
        // the data is read, as the buffer holds a single layer.
        EXPECT_THROW(writer.write(0, 0, 1, 4, layer.data()), std::invalid_argument);
        // Only 1 of the 4 layers is in; the refused calls above must not have counted.
        EXPECT_THROW(writer.finish(), std::logic_error);
    }
    // An unfinished writer leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    image.type = DataType::F16;
    EXPECT_THROW(StoreWriter(scratch / "s.ome.zarr", image), std::invalid_argument);
    // Back to a type the writer takes, so that the shards alone can cause the next refusal.
    image.type = DataType::U8;
    StoreOptions v2Shards;
    v2Shards.shardChunks = {2, 2, 2};
    EXPECT_THROW(StoreWriter(scratch / "s.ome.zarr", image, v2Shards), std::invalid_argument);
    image.axes = "zxy";
    // Passes no options, which leaves the axis order, x before y, as the only thing to refuse.
    EXPECT_THROW(StoreWriter(scratch / "s.ome.zarr", image), std::invalid_argument);
}
