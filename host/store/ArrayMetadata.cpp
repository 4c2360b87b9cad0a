/*
 * Reads the metadata documents of Zarr arrays, formats 2 and 3, into ArrayMetadata, writes such a
 * document back, and names chunks by grid index. parseZarray and parseArrayJson read the shape and
 * the data type first, because the parsers of chunks, fill value and codecs check against them.
 * Whatever cannot be read ends in doc.fail, which does not come back, so the code after a check
 * relies on it. Fill values are held as bytes in the host's order, apart from the byte order of
 * the chunks. The helpers for reading and writing share tables indexed by enumerators, so a change
 * to an enumeration must be matched here.
 */
#include "store/ArrayMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "store/Json.h"

namespace store {

namespace {

// Extents past 2^62 are refused, so that sums of two never overflow.
constexpr std::uint64_t kMaxExtent = std::uint64_t(1) << 62;
// Together with kMaxExtent this keeps the rounding sum in chunkCounts within 64 bits: at most 2^62
// + 2^32 - 1.
constexpr std::uint64_t kMaxChunkExtent = std::uint64_t(1) << 32;

const char* const kBloscCompressors[] = {"lz4", "lz4hc", "blosclz", "zstd", "snappy", "zlib"};

// The builtin returns true on overflow, hence the negation. The product is written even then,
// wrapped, so callers must not use it after false.
bool multiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// The product of the extents times bytes, or false when it passes 2^63.
bool bytesOf(const std::vector<std::uint64_t>& extents, std::uint64_t bytes, std::uint64_t& total) {
    // Starting from the element size means the overflow test covers bytes, not just elements: 2^61
    // elements of 8 bytes make 2^64 and fail.
    total = bytes;
    for (const std::uint64_t extent : extents)
        if (!multiplyFits(total, extent, total)) return false;
    return total <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
}

// ---- data types and fill values ----

// A NumPy type string of Zarr v2: "<u2", ">f4", "|u1", ...
void parseTypeString(const JsonDocument& doc, const Json& value, ArrayMetadata& array) {
    if (!value.is_string()) doc.fail("\"dtype\" must be a string (structured types are not supported)");
    const std::string text = value.get<std::string>();
    static const struct {
        const char* code;
        DataType type;
    } kCodes[] = {{"u1", DataType::U8},   {"i1", DataType::I8},   {"u2", DataType::U16}, {"i2", DataType::I16},
                  {"u4", DataType::U32},  {"i4", DataType::I32},  {"u8", DataType::U64}, {"i8", DataType::I64},
                  {"f2", DataType::F16},  {"f4", DataType::F32},  {"f8", DataType::F64}};
    // An empty string gets the order '\0', which matches none of the accepted characters and so
    // reaches the failure at the end.
    const char order = text.empty() ? '\0' : text[0];
    for (const auto& code : kCodes)
        if (text.size() == 3 && text.compare(1, 2, code.code) == 0 && (order == '<' || order == '>' || order == '|')) {
            array.type = code.type;
            // '|' means that byte order does not apply, which holds for single bytes alone: "|u1"
            // is accepted, while "|u2" leaves the loop and is refused.
            if (order == '|' && dataTypeBytes(code.type) > 1) break;
            array.coding.bigEndian = order == '>';
            return;
        }
    doc.fail("data type \"" + text + "\" is not supported");
}

// The inverse of parseTypeString. The table is indexed by the enumerator, so it must stay in the
// order of DataType. One-byte types get '|' whatever bigEndian says.
std::string typeString(DataType type, bool bigEndian) {
    static const char* const kCodes[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f2", "f4", "f8"};
    const char order = dataTypeBytes(type) == 1 ? '|' : bigEndian ? '>' : '<';
    return order + std::string(kCodes[static_cast<int>(type)]);
}

// The half-precision bits nearest below value in magnitude (fill values of
// 16-bit floats only).
std::uint16_t floatToHalf(double value) {
    // signbit rather than a comparison with 0, so that -0.0 keeps its sign.
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return 0x7e00;
    const double magnitude = std::fabs(value);
    // 65504 is the largest finite half and 65520 lies halfway to the next step, 65536. From there
    // on the value becomes infinity; below it the bits are cut off to 65504.
    if (magnitude >= 65520.0) return sign | 0x7c00;
    // Below 2^-14 a half has no implicit leading bit and counts in steps of 2^-24: 2^-15 gives
    // 512, the bits 0x0200. The cast drops the remainder.
    if (magnitude < std::ldexp(1.0, -14)) return sign | std::uint16_t(magnitude / std::ldexp(1.0, -24));
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    // frexp's exponent is one above that of the form 1.x * 2^e, so the bias of 15 becomes 14. The
    // fraction times 2048 lies in 1024..2047 and the mask removes the implicit bit. For 1.5,
    // fraction 0.75 and exponent 1 give 15 << 10 = 0x3c00 plus 512, so 0x3e00.
    return sign | std::uint16_t((exponent + 14) << 10) | (std::uint16_t(fraction * 2048.0) & 0x3ff);
}

// Fills the first sizeof(T) bytes in host order and leaves the others as they were, so the caller
// has to zero the array first. T must not be larger than 8 bytes.
template <typename T>
void storeValue(T value, std::array<unsigned char, 8>& bytes) {
    std::memcpy(bytes.data(), &value, sizeof value);
}

// Narrows to the width of the type before storing, since the bytes are read back at that width: an
// F32 takes 4 bytes, an F16 takes 2.
void storeFloat(DataType type, double value, std::array<unsigned char, 8>& bytes) {
    if (type == DataType::F16) return storeValue(floatToHalf(value), bytes);
    if (type == DataType::F32) return storeValue(float(value), bytes);
    storeValue(value, bytes);
}

// Returns the value in the host's byte order, whatever the order of the chunks. A null fill value
// gives zero bytes, as does the unused tail behind a shorter number.
std::array<unsigned char, 8> parseFillValue(const JsonDocument& doc, const Json& value, DataType type) {
    std::array<unsigned char, 8> bytes{};
    if (value.is_null()) return bytes;
    const std::string what = "\"fill_value\"";
    if (isFloatType(type)) {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            // Two hex digits per byte, and exactly that many are required: an F32 is written as
            // "0x" and 8 digits, so "0x7fc00000" is read but "0x7fc0" is not.
            const std::size_t digits = 2 * dataTypeBytes(type);
            if (text == "NaN") storeFloat(type, std::nan(""), bytes);
            else if (text == "Infinity") storeFloat(type, INFINITY, bytes);
            else if (text == "-Infinity") storeFloat(type, -INFINITY, bytes);
            else if (text.size() == 2 + digits && text.compare(0, 2, "0x") == 0 &&
                     text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
                // The length test above allows at most 16 digits, so stoull cannot overflow, and
                // the character test leaves it nothing to stop at.
                const std::uint64_t bits = std::stoull(text.substr(2), nullptr, 16);
                std::memcpy(bytes.data(), &bits, 8);  // the low bytes first on the little-endian hosts we build for
                // On a big-endian host the value sits in the last bytes of the 64-bit word, so it
                // moves to the front, where readers of the type expect it.
                if (kHostBigEndian) std::memmove(bytes.data(), bytes.data() + 8 - dataTypeBytes(type), dataTypeBytes(type));
            } else
                doc.fail(what + " \"" + text + "\" is no " + dataTypeName(type) + " value");
            return bytes;
        }
        storeFloat(type, doc.number(value, what), bytes);
        return bytes;
    }
    // Calls the lambda with a zero of the C++ type that belongs to the data type. Only the
    // argument's type matters; its value is not used. Float types have returned above, so T is an
    // integer here.
    return withWritableType(type, [&](auto zero) {
        using T = decltype(zero);
        // Writers may give an integer as 3.0, so a float without a fractional part counts as
        // whole; 3.5 does not. A string or a boolean fails here too.
        const bool integral = value.is_number_integer() ||
                              (value.is_number_float() && std::isfinite(value.get<double>()) &&
                               std::floor(value.get<double>()) == value.get<double>());
        const std::string range = std::string(" must be a whole ") + dataTypeName(type) + " value";
        if (!integral) doc.fail(what + range);
        // Tested before is_number_integer, which is true for unsigned numbers as well. Values
        // above 2^63 - 1 would not survive being read as a signed integer.
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max())) doc.fail(what + range);
            storeValue(T(value.get<std::uint64_t>()), bytes);
        } else if (value.is_number_integer()) {
            const std::int64_t v = value.get<std::int64_t>();
            // For unsigned types the minimum is 0, so a negative number fails the first test. The
            // second compares as unsigned, and v > 0 keeps a negative v from turning into a huge
            // number there.
            if (v < std::int64_t(std::numeric_limits<T>::min()) ||
                (v > 0 && std::uint64_t(v) > std::uint64_t(std::numeric_limits<T>::max())))
                doc.fail(what + range);
            storeValue(T(v), bytes);
        } else {
            const double v = value.get<double>();
            if (v < double(std::numeric_limits<T>::min()) || v > double(std::numeric_limits<T>::max()))
                doc.fail(what + range);
            storeValue(T(v), bytes);
        }
        return bytes;
    });
}

// The inverse of parseFillValue: takes the bytes in host order and returns a form that it reads
// again.
OrderedJson fillValueJson(DataType type, const std::array<unsigned char, 8>& bytes) {
    if (isFloatType(type)) {
        double value;
        if (type == DataType::F16) {
            std::uint16_t bits;
            std::memcpy(&bits, bytes.data(), 2);
            value = halfToFloat(bits);
        } else if (type == DataType::F32) {
            float single;
            std::memcpy(&single, bytes.data(), 4);
            // Widening to double is exact, so the text may show more digits than the file had: an
            // F32 of 0.1 is written as 0.10000000149011612 and reads back as the same float.
            value = single;
        } else {
            std::memcpy(&value, bytes.data(), 8);
        }
        // JSON has no literal for these values, so they are written as the strings parseFillValue
        // knows.
        if (std::isnan(value)) return "NaN";
        if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
        return value;
    }
    // The value is copied out at its own type, so that the JSON number keeps the right sign: the
    // byte 0xff is 255 for U8 and -1 for I8.
    return withWritableType(type, [&](auto zero) {
        decltype(zero) value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return OrderedJson(value);
    });
}

// ---- codecs ----

std::string bloscCompressorOf(const JsonDocument& doc, const Json& value, const std::string& what) {
    // Matching is exact and case-sensitive, and the name is returned as the file has it, so it can
    // be written back unchanged.
    const std::string name = doc.string(value, what);
    for (const char* known : kBloscCompressors)
        if (name == known) return name;
    doc.fail(what + " \"" + name + "\" is not a blosc compressor");
}

// The fallback applies when "level" is missing and is not checked against low and high. It differs
// between callers: gzip without a level means 1 in format 2 and 5 in format 3.
int optionalLevel(const JsonDocument& doc, const Json& config, int low, int high, int fallback) {
    const Json* level = doc.optionalMember(config, "level");
    return level ? int(doc.integer(*level, "\"level\"", low, high)) : fallback;
}

// The compressor of a .zarray: null, or an object with "id".
std::vector<ByteCodec> parseV2Compressor(const JsonDocument& doc, const Json& value, DataType type) {
    // A null compressor means raw chunks, expressed as an empty codec list; arrayMetadataText
    // turns the empty list back into null.
    if (value.is_null()) return {};
    doc.object(value, "\"compressor\"");
    const std::string id = doc.string(doc.member(value, "id"), "\"id\" of \"compressor\"");
    ByteCodec codec;
    if (id == "blosc") {
        codec.kind = ByteCodecKind::Blosc;
        codec.bloscCompressor = bloscCompressorOf(doc, doc.member(value, "cname"), "\"cname\"");
        codec.level = int(doc.integer(doc.member(value, "clevel"), "\"clevel\"", 0, 9));
        const Json* shuffle = doc.optionalMember(value, "shuffle");
        // The modes are -1 for automatic, 0 for none, 1 for bytes and 2 for bits. A missing member
        // counts as 1.
        const std::int64_t mode = shuffle ? doc.integer(*shuffle, "\"shuffle\"", -1, 2) : 1;
        codec.automaticShuffle = mode == -1;
        // Automatic is resolved right away: bits for one-byte types, bytes for wider ones.
        // automaticShuffle remembers the -1 for writing. The cast needs BloscShuffle to number
        // None, Byte and Bit as 0, 1 and 2.
        codec.shuffle = mode == -1 ? (dataTypeBytes(type) == 1 ? BloscShuffle::Bit : BloscShuffle::Byte)
                                   : static_cast<BloscShuffle>(mode);
        // Format 2 does not state the element size for blosc, so it comes from the data type. This
        // is why the type must be parsed before the compressor.
        codec.typesize = dataTypeBytes(type);
        const Json* blocksize = doc.optionalMember(value, "blocksize");
        codec.blocksize = blocksize ? std::size_t(doc.unsignedInteger(*blocksize, "\"blocksize\"", 0, INT32_MAX)) : 0;
    } else if (id == "zstd") {
        codec.kind = ByteCodecKind::Zstd;
        codec.level = optionalLevel(doc, value, -131072, 22, 1);
    } else if (id == "gzip" || id == "zlib") {
        // Both are deflate streams in different wrappers, so they share the level range, but the
        // kind must be kept for decoding and for the id when writing.
        codec.kind = id == "gzip" ? ByteCodecKind::Gzip : ByteCodecKind::Zlib;
        codec.level = optionalLevel(doc, value, 0, 9, 1);
    } else {
        doc.fail("compressor \"" + id + "\" is not supported");
    }
    return {codec};
}

void checkNoFilters(const JsonDocument& doc, const Json* filters) {
    // A missing member, null and an empty list all mean that there are no filters.
    if (!filters || filters->is_null() || (filters->is_array() && filters->empty())) return;
    std::string id;
    // The id only makes the message clearer. Each step is tested first, so a malformed list still
    // gets the plain message instead of a JSON type error.
    if (filters->is_array() && filters->front().is_object() && filters->front().contains("id") &&
        filters->front()["id"].is_string())
        id = " (\"" + filters->front()["id"].get<std::string>() + "\")";
    doc.fail("filters" + id + " are not supported");
}

// One entry of a v3 codec list: its name and configuration (empty when none).
struct CodecEntry {
    std::string name;
    // An object even when the file gives none, so that the codec parsers can look up members
    // without testing for null.
    Json configuration = Json::object();
};

CodecEntry codecEntry(const JsonDocument& doc, const Json& value) {
    // The short form: "crc32c" reads the same as {"name": "crc32c"}.
    if (value.is_string()) return {value.get<std::string>()};
    doc.object(value, "each codec");
    CodecEntry entry{doc.string(doc.member(value, "name"), "\"name\" of a codec")};
    if (const Json* config = doc.optionalMember(value, "configuration"))
        entry.configuration = doc.object(*config, "\"configuration\" of codec \"" + entry.name + "\"");
    return entry;
}

// Handles the codecs from bytes to bytes alone. A second "bytes" or a "sharding_indexed" that gets
// here is refused by name like an unknown codec.
ByteCodec parseV3ByteCodec(const JsonDocument& doc, const CodecEntry& entry) {
    const Json& config = entry.configuration;
    ByteCodec codec;
    if (entry.name == "blosc") {
        codec.kind = ByteCodecKind::Blosc;
        codec.bloscCompressor = bloscCompressorOf(doc, doc.member(config, "cname"), "\"cname\"");
        codec.level = int(doc.integer(doc.member(config, "clevel"), "\"clevel\"", 0, 9));
        // Unlike in format 2, the shuffle is a required name instead of a number, and there is no
        // automatic mode.
        const std::string shuffle = doc.string(doc.member(config, "shuffle"), "\"shuffle\"");
        if (shuffle == "noshuffle") codec.shuffle = BloscShuffle::None;
        else if (shuffle == "shuffle") codec.shuffle = BloscShuffle::Byte;
        else if (shuffle == "bitshuffle") codec.shuffle = BloscShuffle::Bit;
        else doc.fail("\"shuffle\" must be \"noshuffle\", \"shuffle\" or \"bitshuffle\"");
        const Json* typesize = doc.optionalMember(config, "typesize");
        // Shuffling regroups the bytes or bits of elements of this size, so it cannot be undone
        // without knowing it. With "noshuffle" the size has no effect on the data and 1 stands in
        // for a missing one.
        if (!typesize && codec.shuffle != BloscShuffle::None) doc.fail("blosc shuffles without a \"typesize\"");
        codec.typesize = typesize ? std::size_t(doc.unsignedInteger(*typesize, "\"typesize\"", 1, 255)) : 1;
        const Json* blocksize = doc.optionalMember(config, "blocksize");
        codec.blocksize = blocksize ? std::size_t(doc.unsignedInteger(*blocksize, "\"blocksize\"", 0, INT32_MAX)) : 0;
    } else if (entry.name == "zstd") {
        codec.kind = ByteCodecKind::Zstd;
        codec.level = optionalLevel(doc, config, -131072, 22, 0);
        const Json* checksum = doc.optionalMember(config, "checksum");
        // A missing "checksum" counts as false; one that is present has to be a boolean.
        codec.checksum = checksum && doc.boolean(*checksum, "\"checksum\"");
    } else if (entry.name == "gzip") {
        codec.kind = ByteCodecKind::Gzip;
        codec.level = optionalLevel(doc, config, 0, 9, 5);
    } else if (entry.name == "crc32c") {
        codec.kind = ByteCodecKind::Crc32c;
    } else {
        doc.fail("codec \"" + entry.name + "\" is not supported");
    }
    return codec;
}

// Returns true for big-endian. The order may be left out for one-byte types only, where false is
// returned; if it is given, it is checked for those too.
bool parseEndian(const JsonDocument& doc, const Json& config, DataType type) {
    const Json* endian = doc.optionalMember(config, "endian");
    if (!endian) {
        if (dataTypeBytes(type) > 1) doc.fail("the \"bytes\" codec has no \"endian\" for " + std::string(dataTypeName(type)));
        return false;
    }
    const std::string order = doc.string(*endian, "\"endian\"");
    if (order != "little" && order != "big") doc.fail("\"endian\" must be \"little\" or \"big\"");
    return order == "big";
}

void checkIdentityTranspose(const JsonDocument& doc, const Json& config, std::size_t dimensions) {
    // dimensions must be at least 1, or the upper bound dimensions - 1 would wrap around.
    // parseShape ensures that by refusing an empty shape.
    const std::vector<std::uint64_t> order =
        doc.unsignedList(doc.member(config, "order"), "\"order\" of the transpose codec", dimensions, 0, dimensions - 1);
    // Just the identity passes: for three dimensions [0, 1, 2] is accepted and [2, 1, 0] refused.
    // Repeated axes fail as well, since some entry then differs from its position.
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != i) doc.fail("the transpose codec with order " + listText(order) + " is not supported");
}

// The index codecs of a shard: "bytes", then "crc32c" or nothing.
void parseIndexCodecs(const JsonDocument& doc, const Json& value, Sharding& sharding) {
    doc.list(value, "\"index_codecs\"", 1, 2);
    const CodecEntry first = codecEntry(doc, value[0]);
    if (first.name != "bytes") doc.fail("index codec \"" + first.name + "\" is not supported");
    // Passing U64 makes "endian" mandatory here, because the index consists of 64-bit offsets and
    // lengths whatever the array's own type is.
    sharding.indexBigEndian = parseEndian(doc, first.configuration, DataType::U64);
    // The list has one or two entries, so a second one can only be the checksum; its name is
    // verified below.
    sharding.indexChecksum = value.size() == 2;
    if (sharding.indexChecksum) {
        const CodecEntry second = codecEntry(doc, value[1]);
        if (second.name != "crc32c") doc.fail("index codec \"" + second.name + "\" is not supported");
    }
}

// What a codec list comes to. Without shards, coding describes the chunks. With shards, it holds
// little more than the type, and the coding of the inner chunks is in sharding->inner.
struct CodecChain {
    ChunkCoding coding;
    std::optional<Sharding> sharding;
};

// Declared ahead because parseSharding and parseV3Codecs call each other. The inner call passes
// allowSharding as false, which limits the recursion to one level.
CodecChain parseV3Codecs(const JsonDocument& doc, const Json& value, DataType type,
                         const std::vector<std::uint64_t>& chunkShape, bool allowSharding);

Sharding parseSharding(const JsonDocument& doc, const Json& config, DataType type,
                       const std::vector<std::uint64_t>& shardShape) {
    Sharding sharding;
    // The lower bound of 1 also keeps the remainder and the division below from dividing by zero.
    sharding.chunkShape = doc.unsignedList(doc.member(config, "chunk_shape"), "\"chunk_shape\" of the shards",
                                           shardShape.size(), 1, kMaxChunkExtent);
    std::uint64_t chunks = 1;
    for (std::size_t i = 0; i < shardShape.size(); ++i) {
        if (shardShape[i] % sharding.chunkShape[i] != 0)
            doc.fail("inner chunks " + listText(sharding.chunkShape) + " do not divide shards " + listText(shardShape));
        // The count is checked after each axis, so that neither the product nor the limit is
        // passed unnoticed. Shards of 64 x 64 with chunks of 16 x 16 hold 4 * 4 = 16.
        if (!multiplyFits(chunks, shardShape[i] / sharding.chunkShape[i], chunks) || chunks > kMaxChunksPerShard)
            doc.fail("shards " + listText(shardShape) + " hold more than " + std::to_string(kMaxChunksPerShard) +
                     " chunks of " + listText(sharding.chunkShape));
    }
    // The chunk shape of the inner list is that of the inner chunks, not of the shard. Its
    // sharding part is empty, since nesting is refused, so the coding is all there is to take.
    sharding.inner = parseV3Codecs(doc, doc.member(config, "codecs"), type, sharding.chunkShape, false).coding;
    parseIndexCodecs(doc, doc.member(config, "index_codecs"), sharding);
    if (const Json* location = doc.optionalMember(config, "index_location")) {
        const std::string where = doc.string(*location, "\"index_location\"");
        if (where != "start" && where != "end") doc.fail("\"index_location\" must be \"start\" or \"end\"");
        sharding.indexAtStart = where == "start";
    }
    return sharding;
}

// A v3 codec list: transposes that change nothing, one array-to-bytes codec
// ("bytes", or "sharding_indexed" at the top), then bytes-to-bytes codecs.
CodecChain parseV3Codecs(const JsonDocument& doc, const Json& value, DataType type,
                         const std::vector<std::uint64_t>& chunkShape, bool allowSharding) {
    doc.list(value, "\"codecs\"", 1, 16);
    CodecChain chain;
    chain.coding.type = type;
    // Splits the list in two: until an array-to-bytes codec is met, transposes are allowed;
    // afterwards, codecs that work on bytes.
    bool toBytes = false;
    for (const Json& item : value) {
        const CodecEntry entry = codecEntry(doc, item);
        if (!toBytes && entry.name == "transpose") {
            checkIdentityTranspose(doc, entry.configuration, chunkShape.size());
        } else if (!toBytes && entry.name == "bytes") {
            chain.coding.bigEndian = parseEndian(doc, entry.configuration, type);
            toBytes = true;
        } else if (!toBytes && entry.name == "sharding_indexed") {
            if (!allowSharding) doc.fail("shards inside shards are not supported");
            chain.sharding = parseSharding(doc, entry.configuration, type, chunkShape);
            toBytes = true;
        } else if (!toBytes) {
            doc.fail("codec \"" + entry.name + "\" comes before the \"bytes\" codec");
        } else if (chain.sharding) {
            // A codec placed here would wrap the whole shard, so its index and inner chunks could
            // no longer be found by their offsets in the stored bytes.
            doc.fail("codec \"" + entry.name + "\" after \"sharding_indexed\" is not supported");
        } else {
            // The order of the file is kept. It is the order of encoding, so decoding has to go
            // through the list backwards.
            chain.coding.codecs.push_back(parseV3ByteCodec(doc, entry));
        }
    }
    // Reached by a list of nothing but transposes.
    if (!toBytes) doc.fail("\"codecs\" has no \"bytes\" codec");
    return chain;
}

// ---- shapes ----

void checkSizes(const JsonDocument& doc, const ArrayMetadata& array) {
    // Must run once the shape, the type and the chunk shape are set, for shards after the sharding
    // as well. Later code multiplies these numbers without overflow tests of its own.
    std::uint64_t total = 0;
    if (!bytesOf(array.shape, dataTypeBytes(array.type), total))
        doc.fail("shape " + listText(array.shape) + " holds more bytes than 64 bits count");
    // Each extent may be up to 2^32, so three of them can already pass 64 bits. The overflow test
    // therefore comes before the comparison with kMaxChunkBytes.
    std::uint64_t chunk = 0;
    if (!bytesOf(array.chunkShape(), dataTypeBytes(array.type), chunk) || chunk > kMaxChunkBytes)
        doc.fail("chunks " + listText(array.chunkShape()) + " of " + dataTypeName(array.type) + " are larger than " +
                 std::to_string(kMaxChunkBytes >> 20) + " MiB");
}

std::vector<std::uint64_t> parseShape(const JsonDocument& doc, const Json& object) {
    const Json& shape = doc.member(object, "shape");
    // Limits the number of dimensions first; the call below is given the list's own size and so
    // checks just the entries. An extent of 0 is allowed and makes an array without elements.
    doc.list(shape, "\"shape\"", 1, kMaxDimensions);
    return doc.unsignedList(shape, "\"shape\"", shape.size(), 0, kMaxExtent);
}

// True when column-major chunks lie as row-major ones do: at most one
// dimension of a chunk is longer than one.
bool orderIsImmaterial(const std::vector<std::uint64_t>& chunks) {
    // Chunks of {1, 1, 64} pass, because their elements lie in one line in either order; {1, 64,
    // 64} do not.
    return std::count_if(chunks.begin(), chunks.end(), [](std::uint64_t n) { return n > 1; }) <= 1;
}

void parseV3KeyEncoding(const JsonDocument& doc, const Json& value, ArrayMetadata& array) {
    doc.object(value, "\"chunk_key_encoding\"");
    const std::string name = doc.string(doc.member(value, "name"), "\"name\" of \"chunk_key_encoding\"");
    if (name != "default" && name != "v2") doc.fail("chunk key encoding \"" + name + "\" is not supported");
    array.v2Keys = name == "v2";
    // The default separator depends on the encoding, so it is set from the name before the
    // configuration can replace it.
    array.separator = array.v2Keys ? '.' : '/';
    const Json* config = doc.optionalMember(value, "configuration");
    // Both the configuration and its "separator" may be missing; either way the default from above
    // stays.
    const Json* separator = config ? doc.optionalMember(doc.object(*config, "\"configuration\""), "separator") : nullptr;
    if (separator) {
        const std::string text = doc.string(*separator, "\"separator\"");
        if (text != "." && text != "/") doc.fail("\"separator\" must be \".\" or \"/\"");
        array.separator = text[0];
    }
}

// Refuses a document with members this reader does not know, as they might change how the data is
// to be read. The listed names are merely let through here; their values are checked elsewhere. A
// newly supported member has to be added to the list.
void checkV3Members(const JsonDocument& doc, const Json& object) {
    static const char* const kKnown[] = {"zarr_format", "node_type",   "shape",           "data_type",
                                         "chunk_grid",  "chunk_key_encoding", "fill_value", "codecs",
                                         "attributes",  "storage_transformers", "dimension_names"};
    for (const auto& [key, value] : object.items()) {
        if (std::find(std::begin(kKnown), std::end(kKnown), key) != std::end(kKnown)) continue;
        // An unknown member is skipped only if it is an object that says "must_understand": false.
        // Any other kind of value, or an object without that member, counts as necessary.
        const bool optional = value.is_object() && value.contains("must_understand") &&
                              value["must_understand"].is_boolean() && !value["must_understand"].get<bool>();
        if (!optional) doc.fail("field \"" + key + "\" is not understood");
    }
}

// Builds the settings once for both formats, then wraps them: format 2 puts them beside "id",
// format 3 nests them under "configuration".
OrderedJson byteCodecJson(const ByteCodec& codec, bool v3) {
    OrderedJson config = OrderedJson::object();
    switch (codec.kind) {
        case ByteCodecKind::Blosc:
            config["cname"] = codec.bloscCompressor;
            config["clevel"] = codec.level;
            if (v3) {
                // Indexed by the enumerator, so the names must follow the order None, Byte, Bit of
                // BloscShuffle.
                static const char* const kShuffles[] = {"noshuffle", "shuffle", "bitshuffle"};
                config["shuffle"] = kShuffles[static_cast<int>(codec.shuffle)];
                config["typesize"] = codec.typesize;
            } else {
                // Writes -1 again for a shuffle that was read as automatic, not the mode it was
                // resolved to, so that reading the text gives an equal codec.
                config["shuffle"] = codec.automaticShuffle ? -1 : static_cast<int>(codec.shuffle);
            }
            config["blocksize"] = codec.blocksize;
            break;
        case ByteCodecKind::Zstd:
            config["level"] = codec.level;
            if (v3) config["checksum"] = codec.checksum;
            break;
        case ByteCodecKind::Gzip:
        case ByteCodecKind::Zlib: config["level"] = codec.level; break;
        case ByteCodecKind::Crc32c: break;
    }
    // Indexed by the enumerator too: the order must be that of ByteCodecKind, and a new kind needs
    // a name here as well as a case above.
    static const char* const kNames[] = {"blosc", "zstd", "gzip", "zlib", "crc32c"};
    const char* name = kNames[static_cast<int>(codec.kind)];
    if (!v3) {
        OrderedJson entry{{"id", name}};
        for (const auto& [key, value] : config.items()) entry[key] = value;
        return entry;
    }
    OrderedJson entry{{"name", name}};
    // A codec without settings, such as crc32c, is written with its name alone; codecEntry then
    // supplies an empty configuration on reading.
    if (!config.empty()) entry["configuration"] = config;
    return entry;
}

}  // namespace

// Compares the settings as well as the kind, so two codecs that decode the same data can still
// differ, for example by level. A new field of ByteCodec has to be added here.
bool ByteCodec::operator==(const ByteCodec& other) const {
    return kind == other.kind && bloscCompressor == other.bloscCompressor && level == other.level &&
           shuffle == other.shuffle && automaticShuffle == other.automaticShuffle && typesize == other.typesize &&
           blocksize == other.blocksize && checksum == other.checksum;
}

std::vector<std::uint64_t> Sharding::chunksPerShard(const std::vector<std::uint64_t>& shardShape) const {
    std::vector<std::uint64_t> counts(shardShape.size());
    // The division is exact for parsed metadata, because parseSharding refuses inner chunks that
    // do not divide the shard. shardShape must have as many axes as chunkShape.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = shardShape[i] / chunkShape[i];
    return counts;
}

std::uint64_t ArrayMetadata::chunkBytes() const {
    // Multiplies without an overflow test and relies on checkSizes having bounded the product.
    // Metadata put together in code rather than parsed has to keep to the same limit.
    std::uint64_t bytes = dataTypeBytes(type);
    for (const std::uint64_t extent : chunkShape()) bytes *= extent;
    return bytes;
}

std::vector<std::uint64_t> ArrayMetadata::chunkCounts() const {
    std::vector<std::uint64_t> counts(shape.size());
    // Rounds up, so that a partial chunk at the end counts: an extent of 100 in chunks of 32 gives
    // (100 + 31) / 32 = 4. An extent of 0 gives no chunks.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = (shape[i] + chunkShape()[i] - 1) / chunkShape()[i];
    return counts;
}

ArrayMetadata parseZarray(const std::string& text, const std::string& where) {
    const JsonDocument doc(where);
    const Json object = doc.parse(text);
    ArrayMetadata array;
    // The range from 2 to 2 makes this a check of the format: any other number fails before the
    // rest is looked at.
    array.zarrFormat = int(doc.integer(doc.member(object, "zarr_format"), "\"zarr_format\"", 2, 2));
    array.shape = parseShape(doc, object);
    array.gridShape =
        doc.unsignedList(doc.member(object, "chunks"), "\"chunks\"", array.shape.size(), 1, kMaxChunkExtent);
    // Sets both the type and the byte order of the chunks. The size check, the compressor and the
    // fill value below depend on the type.
    parseTypeString(doc, doc.member(object, "dtype"), array);
    array.coding.type = array.type;
    checkSizes(doc, array);
    array.coding.codecs = parseV2Compressor(doc, doc.member(object, "compressor"), array.type);
    checkNoFilters(doc, doc.optionalMember(object, "filters"));
    const std::string order = doc.string(doc.member(object, "order"), "\"order\"");
    if (order != "C" && order != "F") doc.fail("\"order\" must be \"C\" or \"F\"");
    // Order "F" is accepted where it makes no difference to the bytes, and is not recorded: such
    // an array is handled, and written back, as "C".
    if (order == "F" && !orderIsImmaterial(array.gridShape))
        doc.fail("column-major chunks (\"order\": \"F\") are not supported");
    array.fillValue = parseFillValue(doc, doc.member(object, "fill_value"), array.type);
    if (const Json* separator = doc.optionalMember(object, "dimension_separator")) {
        const std::string text = doc.string(*separator, "\"dimension_separator\"");
        if (text != "." && text != "/") doc.fail("\"dimension_separator\" must be \".\" or \"/\"");
        array.separator = text[0];
    }
    return array;
}

ArrayMetadata parseArrayJson(const std::string& text, const std::string& where) {
    const JsonDocument doc(where);
    const Json object = doc.parse(text);
    ArrayMetadata array;
    array.zarrFormat = int(doc.integer(doc.member(object, "zarr_format"), "\"zarr_format\"", 3, 3));
    if (doc.string(doc.member(object, "node_type"), "\"node_type\"") != "array") doc.fail("not an array");
    // Done early, so that an unknown extension is reported as such and not as a failure in some
    // member it affects.
    checkV3Members(doc, object);
    array.shape = parseShape(doc, object);
    const Json& dataType = doc.member(object, "data_type");
    // A data type may also be an object in format 3; dump() puts whatever was found into the
    // message, where get<std::string>() would fail.
    if (!dataType.is_string() || !dataTypeOfName(dataType.get<std::string>(), array.type))
        doc.fail("data type " + dataType.dump() + " is not supported");
    const Json& grid = doc.object(doc.member(object, "chunk_grid"), "\"chunk_grid\"");
    if (doc.string(doc.member(grid, "name"), "\"name\" of \"chunk_grid\"") != "regular")
        doc.fail("only regular chunk grids are supported");
    const Json& gridConfig = doc.object(doc.member(grid, "configuration"), "\"configuration\" of \"chunk_grid\"");
    array.gridShape = doc.unsignedList(doc.member(gridConfig, "chunk_shape"), "\"chunk_shape\"", array.shape.size(), 1,
                                       kMaxChunkExtent);
    parseV3KeyEncoding(doc, doc.member(object, "chunk_key_encoding"), array);
    array.fillValue = parseFillValue(doc, doc.member(object, "fill_value"), array.type);
    // Needs the type for the endian check and the grid shape for the transposes and the shards.
    // With sharding, the grid shape is the shape of a whole shard.
    CodecChain chain = parseV3Codecs(doc, doc.member(object, "codecs"), array.type, array.gridShape, true);
    array.coding = chain.coding;
    array.sharding = chain.sharding;
    checkSizes(doc, array);
    // An empty list is the same as none; anything else, null included, is refused.
    if (const Json* transformers = doc.optionalMember(object, "storage_transformers"))
        if (!transformers->is_array() || !transformers->empty()) doc.fail("storage transformers are not supported");
    if (const Json* names = doc.optionalMember(object, "dimension_names")) {
        doc.list(*names, "\"dimension_names\"", array.shape.size(), array.shape.size());
        for (const Json& name : *names) {
            if (!name.is_null() && !name.is_string()) doc.fail("each of \"dimension_names\" must be a string or null");
            // A null name is kept as an empty string, so that the names stay in step with the
            // axes.
            array.dimensionNames.push_back(name.is_string() ? name.get<std::string>() : "");
        }
    }
    // Only checked to be an object. The content is not taken over into the result, and
    // arrayMetadataText writes an empty object.
    if (const Json* attributes = doc.optionalMember(object, "attributes")) doc.object(*attributes, "\"attributes\"");
    return array;
}

// Writes the document that parseZarray or parseArrayJson reads, chosen by zarrFormat. Members
// appear in the order they are assigned, so moving a line changes the text.
std::string arrayMetadataText(const ArrayMetadata& array) {
    using Ordered = OrderedJson;
    Ordered document;
    if (array.zarrFormat == 2) {
        document["chunks"] = array.gridShape;
        // A default-constructed Ordered is JSON null, the form for raw chunks. Format 2 has room
        // for one compressor, so the first codec is the one written.
        document["compressor"] =
            array.coding.codecs.empty() ? Ordered() : byteCodecJson(array.coding.codecs[0], false);
        document["dimension_separator"] = std::string(1, array.separator);
        document["dtype"] = typeString(array.type, array.coding.bigEndian);
        document["fill_value"] = fillValueJson(array.type, array.fillValue);
        document["filters"] = nullptr;
        document["order"] = "C";
        document["shape"] = array.shape;
        document["zarr_format"] = 2;
        return document.dump(4) + "\n";
    }
    // Shared by plain chunks and the inner chunks of shards. "bytes" goes first, as parseV3Codecs
    // demands, and states the endian even for one-byte types, where it may be left out.
    const auto codecList = [](const ChunkCoding& coding) {
        Ordered codecs = Ordered::array();
        codecs.push_back({{"name", "bytes"}, {"configuration", {{"endian", coding.bigEndian ? "big" : "little"}}}});
        for (const ByteCodec& codec : coding.codecs) codecs.push_back(byteCodecJson(codec, true));
        return codecs;
    };
    document["zarr_format"] = 3;
    document["node_type"] = "array";
    document["shape"] = array.shape;
    document["data_type"] = dataTypeName(array.type);
    document["chunk_grid"] = {{"name", "regular"}, {"configuration", {{"chunk_shape", array.gridShape}}}};
    document["chunk_key_encoding"] = {{"name", array.v2Keys ? "v2" : "default"},
                                      {"configuration", {{"separator", std::string(1, array.separator)}}}};
    document["fill_value"] = fillValueJson(array.type, array.fillValue);
    if (array.sharding) {
        const Sharding& s = array.sharding.value();
        Ordered index = Ordered::array();
        index.push_back({{"name", "bytes"}, {"configuration", {{"endian", s.indexBigEndian ? "big" : "little"}}}});
        // The checksum has to follow "bytes"; parseIndexCodecs accepts no other order.
        if (s.indexChecksum) index.push_back({{"name", "crc32c"}});
        // The shard codec stands alone in the outer list, since nothing may follow it. The coding
        // of the inner chunks is nested in its configuration, and array.coding is not written.
        document["codecs"] = Ordered::array({Ordered{{"name", "sharding_indexed"},
                                                     {"configuration",
                                                      {{"chunk_shape", s.chunkShape},
                                                       {"codecs", codecList(s.inner)},
                                                       {"index_codecs", index},
                                                       {"index_location", s.indexAtStart ? "start" : "end"}}}}});
    } else {
        document["codecs"] = codecList(array.coding);
    }
    document["attributes"] = Ordered::object();
    // Left out when there are no names, because a list that is present must have one entry per
    // dimension.
    if (!array.dimensionNames.empty()) document["dimension_names"] = array.dimensionNames;
    return document.dump(4) + "\n";
}

std::string chunkKey(const ArrayMetadata& array, const std::vector<std::uint64_t>& gridIndex) {
    // For grid index {1, 0, 3} the default encoding with '/' gives "c/1/0/3", and the v2 encoding
    // with '.' gives "1.0.3". gridIndex counts whole shards where the array has them, as those are
    // what the grid consists of.
    std::string key = array.v2Keys ? "" : std::string("c") + array.separator;
    for (std::size_t i = 0; i < gridIndex.size(); ++i) {
        if (i) key += array.separator;
        key += std::to_string(gridIndex[i]);
    }
    return key;
}

}  // namespace store
