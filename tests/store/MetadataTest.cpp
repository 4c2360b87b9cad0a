// Zarr array metadata (v2 .zarray, v3 zarr.json) and NGFF image metadata:
// what real stores write becomes the right facts, what they could be made to
// hold is refused with one exact line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "StoreTestSupport.h"
#include "store/ArrayMetadata.h"
#include "store/ImageMetadata.h"
#include "store/StoreError.h"

using namespace store;
using nlohmann::json;

namespace {

// A .zarray as python3-zarr writes it, changed by a JSON merge patch (a
// null member removes that member); the members named by nulls are then set
// to null.
std::string zarray(const std::string& patch, const std::vector<std::string>& nulls = {}) {
    json base = json::parse(R"({"chunks": [2, 3, 4], "compressor": {"blocksize": 0, "clevel": 5, "cname": "lz4",
        "id": "blosc", "shuffle": 1}, "dtype": "<u2", "fill_value": 0, "filters": null, "order": "C",
        "shape": [5, 6, 7], "zarr_format": 2})");
    // A merge patch goes into objects member by member but replaces arrays whole: {"compressor":
    // {"cname": "brotli"}} changes one member, while a new "chunks" takes the place of the old
    // list.
    base.merge_patch(json::parse(patch));
    // Comes after the patch, which could only remove the member. The two cases differ: a null
    // "compressor" means uncompressed chunks, a missing one is refused.
    for (const std::string& key : nulls) base[key] = nullptr;
    return base.dump();
}

// A v3 array's zarr.json, changed the same way.
std::string arrayJson(const std::string& patch) {
    json base = json::parse(R"({"zarr_format": 3, "node_type": "array", "shape": [5, 6, 7], "data_type": "uint16",
        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": [2, 3, 4]}},
        "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}}, "fill_value": 0,
        "codecs": [{"name": "bytes", "configuration": {"endian": "little"}},
                   {"name": "blosc", "configuration": {"cname": "zstd", "clevel": 3, "shuffle": "bitshuffle",
                                                       "typesize": 2, "blocksize": 0}}],
        "attributes": {}, "dimension_names": ["z", "y", "x"]})");
    // "codecs" is an array, so a patch that changes one codec has to spell out the whole list.
    base.merge_patch(json::parse(patch));
    // The compact dump writes "zarr_format":3 without a space, and RefusedArray looks for exactly
    // that text to choose the parser.
    return base.dump();
}

// Returns a patch for arrayJson, not a whole document: it puts a single sharding codec in place of
// the codec list. The array's chunks [2, 3, 4] then become shards, each of 2 x 1 x 2 inner chunks
// of [1, 3, 2]. shardConfig changes the codec's configuration, and a null in it removes a member.
std::string shardedCodecs(const std::string& shardConfig) {
    json sharding = json::parse(R"({"chunk_shape": [1, 3, 2],
        "codecs": [{"name": "bytes", "configuration": {"endian": "big"}}, {"name": "gzip", "configuration": {"level": 1}}],
        "index_codecs": [{"name": "bytes", "configuration": {"endian": "little"}}, {"name": "crc32c"}],
        "index_location": "start"})");
    sharding.merge_patch(json::parse(shardConfig));
    // json::array says outright that this is a list; from bare braces the library would have to
    // tell lists and objects apart by their shape.
    return json{{"codecs", json::array({{{"name", "sharding_indexed"}, {"configuration", sharding}}})}}.dump();
}

// Joins two patches into one, with b winning where both set a member. A null in b is used up here,
// removing the member from a, and so does not reach the document that the result is applied to.
std::string merged(const std::string& a, const std::string& b) {
    json patch = json::parse(a);
    patch.merge_patch(json::parse(b));
    return patch.dump();
}

// The fill value is kept as the raw bytes of one voxel, in the machine's own order even when the
// array is big-endian. Call this for F32 and F64 only: a type other than F32 is read as 8 bytes of
// a double.
double fillAsDouble(const ArrayMetadata& a) {
    if (a.type == DataType::F32) {
        float f;
        std::memcpy(&f, a.fillValue.data(), 4);
        return f;
    }
    double d;
    std::memcpy(&d, a.fillValue.data(), 8);
    return d;
}

}  // namespace

TEST(ArrayMetadata, ReadsWhatPythonZarrWrites) {
    const ArrayMetadata a = parseZarray(zarray("{}"), "a/.zarray");
    EXPECT_EQ(a.zarrFormat, 2);
    EXPECT_EQ(a.type, DataType::U16);
    EXPECT_EQ(a.shape, (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(a.chunkShape(), (std::vector<std::uint64_t>{2, 3, 4}));
    // Counts round up, so that a partly filled chunk at the edge counts too: 5/2 gives 3, 6/3
    // gives 2 and 7/4 gives 2.
    EXPECT_EQ(a.chunkCounts(), (std::vector<std::uint64_t>{3, 2, 2}));
    // 2 x 3 x 4 voxels of 2 bytes each.
    EXPECT_EQ(a.chunkBytes(), 48u);
    EXPECT_FALSE(a.coding.bigEndian);
    ASSERT_EQ(a.coding.codecs.size(), 1u);
    EXPECT_EQ(a.coding.codecs[0].kind, ByteCodecKind::Blosc);
    EXPECT_EQ(a.coding.codecs[0].bloscCompressor, "lz4");
    EXPECT_EQ(a.coding.codecs[0].shuffle, BloscShuffle::Byte);
    // The v2 compressor object names no typesize; it comes from the dtype "<u2".
    EXPECT_EQ(a.coding.codecs[0].typesize, 2u);
    // The document has no "dimension_separator", so this is the default.
    EXPECT_EQ(a.separator, '.');
    EXPECT_EQ(chunkKey(a, {2, 0, 1}), "2.0.1");

    // "compressor" goes through the second argument because it has to be present and null. The
    // fill is given as a word, since JSON has no number for NaN.
    const ArrayMetadata nested = parseZarray(
        zarray(R"({"dtype": ">f4", "fill_value": "NaN", "dimension_separator": "/"})", {"compressor"}), "a");
    EXPECT_TRUE(nested.coding.bigEndian);
    EXPECT_TRUE(nested.coding.codecs.empty());
    EXPECT_TRUE(std::isnan(fillAsDouble(nested)));
    EXPECT_EQ(chunkKey(nested, {2, 0, 1}), "2/0/1");

    // Column-major chunks that are one row lie as row-major ones do.
    EXPECT_EQ(parseZarray(zarray(R"({"order": "F", "chunks": [1, 1, 4]})"), "a").gridShape.back(), 4u);
    // 2^64 - 1 has to stay an integer all the way, as a double would round it up to 2^64, which no
    // longer fits the type.
    EXPECT_EQ(parseZarray(zarray(R"({"dtype": "<u8", "fill_value": 18446744073709551615})"), "a").type, DataType::U64);
    EXPECT_EQ(parseZarray(zarray(R"({"dtype": "<f2"})"), "a").type, DataType::F16);
    EXPECT_EQ(parseZarray(zarray(R"({"dtype": "|i1"})"), "a").type, DataType::I8);
    // The patch keeps the other blosc members. Shuffle -1 leaves the choice to the reader, which
    // takes the bit shuffle for voxels of one byte, where shuffling bytes would move nothing.
    const ArrayMetadata automatic = parseZarray(zarray(R"({"dtype": "|u1", "compressor": {"shuffle": -1}})"), "a");
    EXPECT_EQ(automatic.coding.codecs[0].shuffle, BloscShuffle::Bit);
    // The nulls remove the members left over from blosc, so the compressor that is parsed holds
    // just "id" and "level".
    for (const char* id : {"zstd", "gzip", "zlib"})
        EXPECT_EQ(parseZarray(zarray(std::string(R"({"compressor": {"id": ")") + id + R"(", "level": 1,
            "cname": null, "clevel": null, "shuffle": null, "blocksize": null}})"), "a").coding.codecs.size(), 1u);
}

TEST(ArrayMetadata, ReadsV3ArraysWithAndWithoutShards) {
    const ArrayMetadata a = parseArrayJson(arrayJson("{}"), "b/zarr.json");
    EXPECT_EQ(a.zarrFormat, 3);
    EXPECT_FALSE(a.sharding);
    EXPECT_EQ(a.coding.codecs[0].bloscCompressor, "zstd");
    EXPECT_EQ(a.coding.codecs[0].shuffle, BloscShuffle::Bit);
    EXPECT_EQ(a.dimensionNames, (std::vector<std::string>{"z", "y", "x"}));
    // The default v3 encoding puts "c" in front of the chunk's position, which the v2 encoding
    // below does not.
    EXPECT_EQ(chunkKey(a, {2, 0, 1}), "c/2/0/1");

    // Removing the encoding's configuration leaves the separator to its default, which is "." for
    // v2 keys. The hexadecimal fill gives the bits of a float32 NaN directly. The unknown field is
    // accepted because it says it need not be understood; "UnknownField" below, without that mark,
    // is refused.
    const ArrayMetadata v2Keys = parseArrayJson(arrayJson(R"({"chunk_key_encoding": {"name": "v2",
        "configuration": null}, "fill_value": "0x7fc00000", "data_type": "float32",
        "extension": {"must_understand": false}})"), "b");
    EXPECT_EQ(chunkKey(v2Keys, {2, 0, 1}), "2.0.1");
    EXPECT_TRUE(std::isnan(fillAsDouble(v2Keys)));

    const ArrayMetadata sharded = parseArrayJson(arrayJson(shardedCodecs("{}")), "b");
    ASSERT_TRUE(sharded.sharding);
    // With shards, gridShape is the shape of a shard and chunkShape() that of the inner chunks,
    // which are the unit of reading. Without shards the two are the same.
    EXPECT_EQ(sharded.gridShape, (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_EQ(sharded.chunkShape(), (std::vector<std::uint64_t>{1, 3, 2}));
    EXPECT_EQ(sharded.sharding->chunksPerShard(sharded.gridShape), (std::vector<std::uint64_t>{2, 1, 2}));
    // Inner chunks are counted over the whole array, not per shard: 5/1 gives 5, 6/3 gives 2 and
    // 7/2 rounds up to 4.
    EXPECT_EQ(sharded.chunkCounts(), (std::vector<std::uint64_t>{5, 2, 4}));
    EXPECT_TRUE(sharded.sharding->inner.bigEndian);
    EXPECT_EQ(sharded.sharding->inner.codecs[0].kind, ByteCodecKind::Gzip);
    EXPECT_TRUE(sharded.sharding->indexAtStart);
    EXPECT_TRUE(sharded.sharding->indexChecksum);
    // The key is that of a stored shard, so its numbers are a position among the shards, not among
    // the inner chunks counted above.
    EXPECT_EQ(chunkKey(sharded, {1, 1, 1}), "c/1/1/1");

    // The new list replaces both index codecs, so the checksum goes along with the little-endian
    // order. The null removes "index_location", which then defaults to the end of the shard.
    const ArrayMetadata plainIndex = parseArrayJson(arrayJson(shardedCodecs(R"({"index_codecs": [{"name": "bytes",
        "configuration": {"endian": "big"}}], "index_location": null})")), "b");
    EXPECT_FALSE(plainIndex.sharding->indexChecksum);
    EXPECT_TRUE(plainIndex.sharding->indexBigEndian);
    EXPECT_FALSE(plainIndex.sharding->indexAtStart);
}

TEST(ArrayMetadata, WritesWhatItReadsBack) {
    // The texts cover fills that are easily lost on the way: a negative integer in big-endian
    // data, an infinity that JSON can hold only as a word, and a number too large for its type.
    for (const std::string& text :
         {zarray(R"({"dtype": ">i4", "dimension_separator": "/", "fill_value": -3})"),
          zarray(R"({"compressor": {"id": "zstd", "level": 3, "cname": null, "clevel": null, "shuffle": null,
              "blocksize": null}, "dtype": "<f8", "fill_value": "-Infinity"})"),
          // beyond half precision's range: the fill is infinity, written as such
          zarray(R"({"dtype": "<f2", "fill_value": 444464464422222})")}) {
        const ArrayMetadata a = parseZarray(text, "a");
        // Parsed metadata are compared, not texts, because the writer may order or spell members
        // differently from the input and still mean the same.
        const ArrayMetadata b = parseZarray(arrayMetadataText(a), "a");
        EXPECT_EQ(b.shape, a.shape);
        EXPECT_EQ(b.gridShape, a.gridShape);
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.coding.bigEndian, a.coding.bigEndian);
        EXPECT_EQ(b.coding.codecs, a.coding.codecs);
        // Compares the raw bytes, so even a change in a single bit of a floating-point fill would
        // show.
        EXPECT_EQ(b.fillValue, a.fillValue);
        EXPECT_EQ(b.separator, a.separator);
    }
    for (const std::string& text : {arrayJson("{}"), arrayJson(shardedCodecs("{}"))}) {
        const ArrayMetadata a = parseArrayJson(text, "b");
        const ArrayMetadata b = parseArrayJson(arrayMetadataText(a), "b");
        EXPECT_EQ(b.gridShape, a.gridShape);
        EXPECT_EQ(b.chunkShape(), a.chunkShape());
        // chunkCoding() stands for the coding of the chunks that are read, so one comparison
        // serves for arrays with and without shards.
        EXPECT_EQ(b.chunkCoding().codecs, a.chunkCoding().codecs);
        EXPECT_EQ(b.chunkCoding().bigEndian, a.chunkCoding().bigEndian);
        // Compares only whether both have shards; the guard below keeps an array without them from
        // being dereferenced.
        EXPECT_EQ(bool(b.sharding), bool(a.sharding));
        if (a.sharding) {
            EXPECT_EQ(b.sharding->indexAtStart, a.sharding->indexAtStart);
        }
        EXPECT_EQ(b.dimensionNames, a.dimensionNames);
    }
}

// One document and the exact line that refuses it, shared by the array and the image suites. The
// name becomes part of a gtest test name, so it has to be unique in its suite and made of letters
// and digits.
struct Refusal {
    const char* name;
    std::string text;
    std::string line;
};

// A case shows as its name; gtest would otherwise print its bytes, padding and all.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// As a parameterized suite, each refusal is a test of its own, which can be run alone and does not
// hide the ones after it.
class RefusedArray : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedArray, WithOneLine) {
    const Refusal& r = GetParam();
    // Text without the compact v3 marker goes to the v2 parser. That includes the cases that are
    // no array at all, such as "[1, 2]", and the one with "zarr_format" 1.
    const bool v3 = r.text.find("\"zarr_format\":3") != std::string::npos;
    EXPECT_EQ(refusal([&] { v3 ? parseArrayJson(r.text, "s/0/m") : parseZarray(r.text, "s/0/m"); }), r.line);
}

// The brackets are balanced, so this is valid JSON and its depth is the sole reason to refuse it:
// 100 lists inside one object, 101 levels against a limit of 64.
std::string deeplyNested() { return "{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}"; }

// A null in a patch removes the member, so "NoShape" and "NoCompressor" test missing members. The
// large cases each pass the neighbouring limits: an extent of 2^62 is allowed by itself, but two
// of them multiply to 2^124; 4096^3 one-byte voxels make 64 GiB against 256 MiB; shards of 2048 x
// 2048 x 1 take just 8 MiB as uint16, but hold 4194304 inner chunks of one voxel, over the limit
// of 1048576.
INSTANTIATE_TEST_SUITE_P(
    Metadata, RefusedArray,
    testing::Values(
        Refusal{"NotAnObject", "[1, 2]", "s/0/m: not a JSON object"},
        Refusal{"NestedTooDeeply", deeplyNested(), "s/0/m: JSON nested more than 64 levels deep"},
        Refusal{"NoShape", zarray(R"({"shape": null})"), "s/0/m: no \"shape\""},
        Refusal{"NegativeExtent", zarray(R"({"shape": [5, -6, 7]})"),
                "s/0/m: each of \"shape\" must be a whole number from 0 to 4611686018427387904"},
        Refusal{"ChunksOfOtherDimensions", zarray(R"({"chunks": [2, 3]})"), "s/0/m: \"chunks\" has 2 entries, not 3"},
        Refusal{"EmptyChunks", zarray(R"({"chunks": [2, 0, 4]})"),
                "s/0/m: each of \"chunks\" must be a whole number from 1 to 4294967296"},
        Refusal{"HugeChunks", zarray(R"({"chunks": [4096, 4096, 4096], "dtype": "|u1"})"),
                "s/0/m: chunks [4096, 4096, 4096] of uint8 are larger than 256 MiB"},
        Refusal{"OverflowingShape", zarray(R"({"shape": [4611686018427387904, 4611686018427387904, 1]})"),
                "s/0/m: shape [4611686018427387904, 4611686018427387904, 1] holds more bytes than 64 bits count"},
        Refusal{"ComplexType", zarray(R"({"dtype": "<c8"})"), "s/0/m: data type \"<c8\" is not supported"},
        Refusal{"NoByteOrder", zarray(R"({"dtype": "|u2"})"), "s/0/m: data type \"|u2\" is not supported"},
        Refusal{"StructuredType", zarray(R"({"dtype": [["r", "|u1"]]})"),
                "s/0/m: \"dtype\" must be a string (structured types are not supported)"},
        Refusal{"UnknownCompressor", zarray(R"({"compressor": {"id": "lzma"}})"),
                "s/0/m: compressor \"lzma\" is not supported"},
        Refusal{"UnknownBloscCompressor", zarray(R"({"compressor": {"cname": "brotli"}})"),
                "s/0/m: \"cname\" \"brotli\" is not a blosc compressor"},
        Refusal{"BloscLevel", zarray(R"({"compressor": {"clevel": 12}})"),
                "s/0/m: \"clevel\" must be a whole number from 0 to 9"},
        Refusal{"Filters", zarray(R"({"filters": [{"id": "delta", "dtype": "<u2"}]})"),
                "s/0/m: filters (\"delta\") are not supported"},
        Refusal{"ColumnMajor", zarray(R"({"order": "F"})"),
                "s/0/m: column-major chunks (\"order\": \"F\") are not supported"},
        Refusal{"FillOutOfRange", zarray(R"({"dtype": "|u1", "fill_value": 300})"),
                "s/0/m: \"fill_value\" must be a whole uint8 value"},
        Refusal{"FillWord", zarray(R"({"dtype": "<f4", "fill_value": "nan"})"),
                "s/0/m: \"fill_value\" \"nan\" is no float32 value"},
        Refusal{"Separator", zarray(R"({"dimension_separator": "\\"})"),
                "s/0/m: \"dimension_separator\" must be \".\" or \"/\""},
        Refusal{"OtherFormat", zarray(R"({"zarr_format": 1})"), "s/0/m: \"zarr_format\" must be 2"},
        Refusal{"NoCompressor", zarray(R"({"compressor": null})"), "s/0/m: no \"compressor\""},
        Refusal{"NoCodecs", arrayJson(R"({"codecs": []})"), "s/0/m: \"codecs\" has 0 entries, not 1 to 16"},
        Refusal{"CompressorFirst", arrayJson(R"({"codecs": [{"name": "gzip"}, "bytes"]})"),
                "s/0/m: codec \"gzip\" comes before the \"bytes\" codec"},
        Refusal{"NoEndian", arrayJson(R"({"codecs": [{"name": "bytes"}]})"),
                "s/0/m: the \"bytes\" codec has no \"endian\" for uint16"},
        Refusal{"Transposed", arrayJson(R"({"codecs": [{"name": "transpose", "configuration": {"order": [2, 1, 0]}},
                    {"name": "bytes", "configuration": {"endian": "little"}}]})"),
                "s/0/m: the transpose codec with order [2, 1, 0] is not supported"},
        Refusal{"UnknownCodec", arrayJson(R"({"codecs": [{"name": "bytes", "configuration": {"endian": "little"}},
                    {"name": "lz4"}]})"),
                "s/0/m: codec \"lz4\" is not supported"},
        Refusal{"ShuffleWithoutTypesize", arrayJson(R"({"codecs": [{"name": "bytes", "configuration":
                    {"endian": "little"}}, {"name": "blosc", "configuration": {"cname": "lz4", "clevel": 1,
                    "shuffle": "shuffle"}}]})"),
                "s/0/m: blosc shuffles without a \"typesize\""},
        Refusal{"UnknownField", arrayJson(R"({"storage": "elsewhere"})"), "s/0/m: field \"storage\" is not understood"},
        Refusal{"OtherKeys", arrayJson(R"({"chunk_key_encoding": {"name": "hashed"}})"),
                "s/0/m: chunk key encoding \"hashed\" is not supported"},
        Refusal{"Transformers", arrayJson(R"({"storage_transformers": [{"name": "x"}]})"),
                "s/0/m: storage transformers are not supported"},
        Refusal{"DimensionNames", arrayJson(R"({"dimension_names": ["y", "x"]})"),
                "s/0/m: \"dimension_names\" has 2 entries, not 3"},
        Refusal{"ComplexV3", arrayJson(R"({"data_type": "complex64"})"),
                "s/0/m: data type \"complex64\" is not supported"},
        Refusal{"IrregularGrid", arrayJson(R"({"chunk_grid": {"name": "rectilinear"}})"),
                "s/0/m: only regular chunk grids are supported"},
        Refusal{"InnerChunksDoNotDivide", arrayJson(shardedCodecs(R"({"chunk_shape": [2, 2, 2]})")),
                "s/0/m: inner chunks [2, 2, 2] do not divide shards [2, 3, 4]"},
        Refusal{"TooManyChunksPerShard",
                arrayJson(merged(R"({"chunk_grid": {"configuration": {"chunk_shape": [2048, 2048, 1]}}})",
                                 shardedCodecs(R"({"chunk_shape": [1, 1, 1]})"))),
                "s/0/m: shards [2048, 2048, 1] hold more than 1048576 chunks of [1, 1, 1]"},
        Refusal{"CompressedIndex", arrayJson(shardedCodecs(R"({"index_codecs": [{"name": "bytes",
                    "configuration": {"endian": "little"}}, {"name": "gzip"}]})")),
                "s/0/m: index codec \"gzip\" is not supported"},
        Refusal{"ShardsInShards", arrayJson(shardedCodecs(R"({"codecs": [{"name": "sharding_indexed"}]})")),
                "s/0/m: shards inside shards are not supported"},
        Refusal{"IndexLocation", arrayJson(shardedCodecs(R"({"index_location": "middle"})")),
                "s/0/m: \"index_location\" must be \"start\" or \"end\""}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(ArrayMetadata, RefusesTextThatIsNoJsonWithTheParsersReason) {
    const std::string line = refusal([] { parseZarray("{\"shape\": [1, 2", "s/m"); });
    // Checks the beginning only, as what follows the parenthesis is the JSON library's own wording
    // and may change with it. The whole line is printed if the check fails.
    EXPECT_EQ(line.rfind("s/m: not valid JSON (", 0), 0u) << line;
}

namespace {

// Both levels and the multiscale as a whole carry transformations, so that combining them can be
// checked. The spacing matters too: "WindowOfWords" below searches this text for "start": 10 as it
// is written here.
const char* const kImage04 = R"({
  "multiscales": [{
    "version": "0.4", "name": "cells",
    "axes": [{"name": "t", "type": "time", "unit": "second"}, {"name": "c", "type": "channel"},
             {"name": "z", "type": "space", "unit": "micrometer"}, {"name": "y", "type": "space", "unit": "micrometer"},
             {"name": "x", "type": "space", "unit": "micrometer"}],
    "datasets": [
      {"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [1, 1, 0.5, 0.25, 0.25]}]},
      {"path": "scales/1", "coordinateTransformations": [{"type": "scale", "scale": [1, 1, 1, 0.5, 0.5]},
                                                          {"type": "translation", "translation": [0, 0, 0.25, 0.125, 0.125]}]}],
    "coordinateTransformations": [{"type": "scale", "scale": [2, 1, 1, 1, 1]},
                                  {"type": "translation", "translation": [10, 0, 0, 0, 1]}],
    "type": "mean"}],
  "omero": {"channels": [{"label": "DNA", "color": "0000FF", "window": {"start": 10, "end": 200, "min": 0, "max": 255}},
                         {"label": "actin"}]}
})";

// The patch applies to the first multiscale, not to the document. "multiscales" is an array, which
// a merge patch would replace whole, so the entry is taken out, patched and put back. Members
// outside it, such as "omero", cannot be reached this way.
std::string image04(const std::string& patch) {
    json document = json::parse(kImage04);
    json multiscale = document["multiscales"][0];
    multiscale.merge_patch(json::parse(patch));
    document["multiscales"][0] = multiscale;
    return document.dump();
}

}  // namespace

TEST(ImageMetadata, CombinesEachLevelsTransformsWithTheWholeImages) {
    const std::optional<ImageMetadata> image = parseImageMetadata(kImage04, 2, "s/.zattrs");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->version, "0.4");
    EXPECT_EQ(image->name, "cells");
    EXPECT_EQ(image->downscaling, "mean");
    ASSERT_EQ(image->axes.size(), 5u);
    // Roles follow the order of the axes in the document, and the scales and translations below
    // list their numbers in that same order.
    EXPECT_EQ(image->axes[0].role, AxisRole::T);
    EXPECT_EQ(image->axes[1].role, AxisRole::C);
    EXPECT_EQ(image->axes[2].role, AxisRole::Z);
    EXPECT_EQ(image->axes[4].role, AxisRole::X);
    EXPECT_EQ(image->axes[4].unit, "micrometer");
    ASSERT_EQ(image->levels.size(), 2u);
    EXPECT_EQ(image->levels[1].path, "scales/1");
    // The level's scale times the whole image's, axis by axis: time is 1 x 2 and the others are
    // multiplied by 1.
    EXPECT_EQ(image->levels[0].scale, (std::vector<double>{2, 1, 0.5, 0.25, 0.25}));
    // Level 0 has no translation of its own, which counts as zeros, so the whole image's remains.
    EXPECT_EQ(image->levels[0].translation, (std::vector<double>{10, 0, 0, 0, 1}));
    // The level's translation is multiplied by the whole image's scale, and then the whole image's
    // translation is added: x is 0.125 x 1 + 1 = 1.125, and time is 0 x 2 + 10 = 10.
    EXPECT_EQ(image->levels[1].translation, (std::vector<double>{10, 0, 0.25, 0.125, 1.125}));
    ASSERT_EQ(image->channels.size(), 2u);
    EXPECT_TRUE(image->channels[0].hasWindow);
    EXPECT_EQ(image->channels[0].start, 10);
    EXPECT_EQ(image->channels[0].max, 255);
    // The second channel gives just a label. hasWindow tells a missing window from one whose
    // numbers happen to be zero.
    EXPECT_FALSE(image->channels[1].hasWindow);

    // A group without "multiscales" is no image, which is an empty result and not an error.
    EXPECT_FALSE(parseImageMetadata(R"({"labels": ["a"]})", 2, "s/.zattrs"));
}

TEST(ImageMetadata, ReadsTheOmeAttributesOfAV3Group) {
    json group{{"zarr_format", 3}, {"node_type", "group"}, {"attributes", {{"ome", json::parse(kImage04)}}}};
    // In a v3 group the version stands beside "multiscales" under "ome". The multiscale inside
    // still says "0.4", so the expected "0.5" shows which of the two is taken.
    group["attributes"]["ome"]["version"] = "0.5";
    const std::optional<ImageMetadata> image = parseImageMetadata(group.dump(), 3, "s/zarr.json");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->version, "0.5");
    EXPECT_EQ(image->levels.size(), 2u);
    // A group without attributes is treated as one that holds no image.
    EXPECT_FALSE(parseImageMetadata(R"({"zarr_format": 3, "node_type": "group"})", 3, "s/zarr.json"));
}

TEST(ImageMetadata, WritesWhatItReadsBack) {
    for (int format : {2, 3}) {
        ImageMetadata image = *parseImageMetadata(kImage04, 2, "s");
        // The version has to go with the Zarr format it is written for: 0.4 with v2, 0.5 with v3.
        image.version = format == 2 ? "0.4" : "0.5";
        const ImageMetadata back = *parseImageMetadata(imageMetadataText(image, format), format, "s");
        EXPECT_EQ(back.version, image.version);
        EXPECT_EQ(back.name, image.name);
        ASSERT_EQ(back.levels.size(), 2u);
        // The scales in image are already combined with the whole image's. A writer that also
        // wrote the whole image's scale again would bring the time axis back as 4 instead of 2.
        EXPECT_EQ(back.levels[1].scale, image.levels[1].scale);
        EXPECT_EQ(back.levels[1].translation, image.levels[1].translation);
        EXPECT_EQ(back.axes[2].unit, "micrometer");
        EXPECT_EQ(back.channels[0].end, 200);
    }
}

// A space axis may name the anatomical direction it runs towards; an
// orientation of another kind is no anatomical direction. What is read is
// written back, in both formats.
TEST(ImageMetadata, ReadsAndWritesTheAnatomicalDirectionsOfSpaceAxes) {
    // With three axes in place of five, the datasets and the transformations have to be replaced
    // as well, since their lists need one number per axis. The null orientation does reach the
    // parser: a merge patch copies arrays as they are and drops nulls only from the objects it
    // merges.
    const std::string axes = R"({"axes": [
        {"name": "z", "type": "space", "orientation": {"type": "anatomical", "value": "inferior-to-superior"}},
        {"name": "y", "type": "space", "orientation": {"type": "other", "value": "up"}},
        {"name": "x", "type": "space", "orientation": null}],
      "datasets": [{"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [1, 1, 1]}]}],
      "coordinateTransformations": [{"type": "scale", "scale": [1, 1, 1]}]})";
    // Lists one value per axis, in order, with an empty string where no anatomical direction was
    // read.
    const auto orientations = [](const ImageMetadata& image) {
        std::vector<std::string> values;
        for (const ImageAxis& axis : image.axes) values.push_back(axis.orientation);
        return values;
    };
    const ImageMetadata image = *parseImageMetadata(image04(axes), 2, "s");
    EXPECT_EQ(orientations(image), (std::vector<std::string>{"inferior-to-superior", "", ""}));
    for (int format : {2, 3}) {
        SCOPED_TRACE(format);
        // Compares with what was read first, so the "other" orientation, already dropped by then,
        // must not come back from the written text.
        EXPECT_EQ(orientations(*parseImageMetadata(imageMetadataText(image, format), format, "s")),
                  orientations(image));
    }
}

TEST(ImageMetadata, TellsTheRolesOfAxesInEachOrderTheFormatAllows) {
    // Gives the roles as one letter per axis. Just the names are filled in, so the roles have to
    // be told from the names and their order, without axis types.
    const auto roles = [](std::vector<std::string> names) {
        std::vector<ImageAxis> axes;
        // The role X is a placeholder that assignAxisRoles overwrites; "YX" below would come out
        // as "XX" if it did not.
        for (const std::string& name : names) axes.push_back({name, "", "", AxisRole::X, ""});
        assignAxisRoles(axes, "s");
        std::string text;
        // The role's number indexes the letters, so this relies on AxisRole counting T, C, Z, Y, X
        // from 0. A change to the order of the enum has to be made here too.
        for (const ImageAxis& a : axes) text += "TCZYX"[static_cast<int>(a.role)];
        return text;
    };
    EXPECT_EQ(roles({"y", "x"}), "YX");
    EXPECT_EQ(roles({"c", "y", "x"}), "CYX");
    EXPECT_EQ(roles({"t", "z", "y", "x"}), "TZYX");
    // A name that is none of the known ones takes the channel's place when it stands where a
    // channel may.
    EXPECT_EQ(roles({"angle", "z", "y", "x"}), "CZYX");
    // All three names are known here, and so are the four below; what is refused is the order,
    // with time last and then with the channel before time.
    EXPECT_EQ(refusal([&] { roles({"x", "y", "t"}); }),
              "s: axes (x, y, t) are not a time axis, a channel axis and two or three space axes in that order");
    EXPECT_EQ(refusal([&] { roles({"c", "t", "y", "x"}); }),
              "s: axes (c, t, y, x) are not a time axis, a channel axis and two or three space axes in that order");
}

class RefusedImage : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedImage, WithOneLine) {
    // Parses each case as v2 attributes, so the version 0.5 layout under "ome" is not covered by
    // these refusals.
    EXPECT_EQ(refusal([&] { parseImageMetadata(GetParam().text, 2, "s/.zattrs"); }), GetParam().line);
}

// A patch with "datasets" replaces both levels, so the path cases carry no transformations and
// still have to be refused for their path. "ScaleOfOtherLength" gives 2 numbers for the 5 axes
// left in place. "NoAxes" removes the member through its null. "WindowOfWords" edits the text
// itself, because "omero" lies outside the multiscale that image04 patches; the 11 characters
// replaced are the length of "start": 10 with its quotes.
INSTANTIATE_TEST_SUITE_P(
    Metadata, RefusedImage,
    testing::Values(
        Refusal{"PathUp", image04(R"({"datasets": [{"path": "../other"}]})"),
                "s/.zattrs: dataset path \"../other\" is not a plain path inside the image"},
        Refusal{"AbsolutePath", image04(R"({"datasets": [{"path": "/etc"}]})"),
                "s/.zattrs: dataset path \"/etc\" is not a plain path inside the image"},
        Refusal{"EmptyPart", image04(R"({"datasets": [{"path": "a//b"}]})"),
                "s/.zattrs: dataset path \"a//b\" is not a plain path inside the image"},
        Refusal{"NoDatasets", image04(R"({"datasets": []})"), "s/.zattrs: \"datasets\" has 0 entries, not 1 to 64"},
        Refusal{"SamePathTwice", image04(R"({"datasets": [{"path": "0"}, {"path": "0"}]})"),
                "s/.zattrs: two datasets have the path \"0\""},
        Refusal{"SixAxes", image04(R"({"axes": ["t", "c", "w", "z", "y", "x"]})"),
                "s/.zattrs: \"axes\" has 6 entries, not 2 to 5"},
        Refusal{"AxisTwice", image04(R"({"axes": ["c", "x", "x"]})"), "s/.zattrs: two axes are named \"x\""},
        Refusal{"OrientationOfOneWord",
                image04(R"({"axes": [{"name": "y", "type": "space", "orientation": "left-to-right"},
                                     {"name": "x", "type": "space"}]})"),
                "s/.zattrs: the \"orientation\" of an axis must be a JSON object"},
        Refusal{"NoAxes", image04(R"({"axes": null, "version": "0.4"})"), "s/.zattrs: the multiscale has no \"axes\""},
        Refusal{"ScaleOfOtherLength",
                image04(R"({"datasets": [{"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [1, 1]}]}]})"),
                "s/.zattrs: \"scale\" has 2 entries, not 5"},
        Refusal{"ZeroScale",
                image04(R"({"coordinateTransformations": [{"type": "scale", "scale": [1, 1, 0, 1, 1]}]})"),
                "s/.zattrs: each of \"scale\" must be a positive number"},
        Refusal{"TranslationFirst",
                image04(R"({"coordinateTransformations": [{"type": "translation", "translation": [0, 0, 0, 0, 0]},
                    {"type": "scale", "scale": [1, 1, 1, 1, 1]}]})"),
                "s/.zattrs: \"coordinateTransformations\" of the multiscale must be one scale, then at most one "
                "translation"},
        Refusal{"TransformInAFile",
                image04(R"({"coordinateTransformations": [{"type": "scale", "path": "scales"}]})"),
                "s/.zattrs: transformations stored as arrays are not supported"},
        Refusal{"WindowOfWords", std::string(kImage04).replace(std::string(kImage04).find("\"start\": 10"), 11,
                                                                "\"start\": \"low\""),
                "s/.zattrs: \"start\" of a window must be a finite number"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
