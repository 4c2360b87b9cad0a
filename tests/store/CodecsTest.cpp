// The codec chain and the shard index: every codec and byte order gives the
// voxels back, and what a hostile or damaged store holds is stopped at the
// bytes the chunk declares, with one exact line.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "store/Codecs.h"
#include "store/Crc32c.h"
#include "store/ShardIndex.h"
#include "store/StoreError.h"

using namespace store;

namespace {

// Voxels that compress some and differ from voxel to voxel.
template <typename T>
std::vector<T> smoothVoxels(std::size_t count) {
    std::vector<T> voxels(count);
    // The sine part runs from 0 to 200 and the remainder adds 0 to 12, so values stay between 0
    // and 212 and fit the voxel types used here. 7919 leaves 2 when divided by 13, so the
    // remainder moves on by 2 from voxel to voxel: voxel 0 is 100, voxel 1 about 107.88, cut to
    // 107 for integers.
    for (std::size_t i = 0; i < count; ++i) voxels[i] = T(100 + 100 * std::sin(i / 17.0) + (i * 7919 % 13));
    return voxels;
}

// Leaves the kind at ByteCodec's default, so this helper holds only while that default is Blosc. A
// shuffle needs the typesize to match the voxel's width in bytes: 2 for U16, 8 for F64.
ByteCodec blosc(const char* compressor, BloscShuffle shuffle, std::size_t typesize) {
    ByteCodec codec;
    codec.bloscCompressor = compressor;
    codec.shuffle = shuffle;
    codec.typesize = typesize;
    return codec;
}

ByteCodec codecOf(ByteCodecKind kind, int level = 1) {
    ByteCodec codec;
    codec.kind = kind;
    codec.level = level;
    return codec;
}

// Codecs are applied in list order when encoding and undone from last to first when decoding. An
// empty list stores the voxels' own bytes, in the byte order named.
struct Chain {
    const char* name;
    DataType type;
    bool bigEndian;
    std::vector<ByteCodec> codecs;
};

// T has to be the C++ type of chain.type, because sizes are passed in bytes: 4096 voxels are 8192
// bytes of U16 but 32768 of F64.
template <typename T>
void expectRoundTrip(const Chain& chain) {
    const std::vector<T> voxels = smoothVoxels<T>(4096);
    const ChunkCoding coding{chain.type, chain.bigEndian, chain.codecs};
    const Bytes stored = encodeChunk(coding, voxels.data(), voxels.size() * sizeof(T));
    // Starts as zeros, unlike the voxels, so a decoder that wrote nothing would fail the
    // comparison.
    std::vector<T> back(voxels.size());
    decodeChunk(coding, stored.data(), stored.size(), back.data(), back.size() * sizeof(T), "c");
    EXPECT_EQ(back, voxels) << chain.name;
}

const ChunkCoding kU16Blosc{DataType::U16, false, {blosc("lz4", BloscShuffle::Byte, 2)}};

}  // namespace

TEST(Crc32c, GivesTheChecksumsOfTheStandardsExamples) {
    // One buffer is refilled in place: zeros, all ones, counting up, counting down. The zeros
    // matter because a CRC register that starts at zero would stay at zero over them, whatever
    // their number.
    std::vector<unsigned char> bytes(32, 0);
    EXPECT_EQ(crc32c(bytes.data(), bytes.size()), 0x8A9136AAu);
    std::fill(bytes.begin(), bytes.end(), 0xFF);
    EXPECT_EQ(crc32c(bytes.data(), bytes.size()), 0x62A8AB43u);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(crc32c(bytes.data(), bytes.size()), 0x46DD794Eu);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(31 - i);
    EXPECT_EQ(crc32c(bytes.data(), bytes.size()), 0x113FDB5Cu);
    // Nine bytes are no multiple of 4 or 8, so code that works in words must also take in the byte
    // left over.
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
}

TEST(CodecChain, GivesBackTheVoxelsThroughEveryCodecAndByteOrder) {
    // The last two chains have two stages. In "gzip then zstd" the zstd stage gives back a gzip
    // stream, whose length is not the chunk's, so the decoder cannot demand the chunk's size from
    // each stage.
    const std::vector<Chain> chains = {
        {"raw little", DataType::U16, false, {}},
        {"raw big", DataType::U16, true, {}},
        {"blosc lz4 shuffle", DataType::U16, false, {blosc("lz4", BloscShuffle::Byte, 2)}},
        {"blosc zstd bitshuffle", DataType::U16, true, {blosc("zstd", BloscShuffle::Bit, 2)}},
        {"blosc zlib noshuffle", DataType::U16, false, {blosc("zlib", BloscShuffle::None, 1)}},
        {"blosc lz4hc", DataType::F64, false, {blosc("lz4hc", BloscShuffle::Byte, 8)}},
        {"zstd", DataType::F64, true, {codecOf(ByteCodecKind::Zstd, 3)}},
        {"gzip", DataType::I32, false, {codecOf(ByteCodecKind::Gzip, 6)}},
        {"zlib", DataType::I32, true, {codecOf(ByteCodecKind::Zlib)}},
        {"blosc then crc32c", DataType::U16, false, {blosc("lz4", BloscShuffle::Byte, 2), codecOf(ByteCodecKind::Crc32c)}},
        {"gzip then zstd", DataType::U16, true, {codecOf(ByteCodecKind::Gzip), codecOf(ByteCodecKind::Zstd)}},
    };
    for (const Chain& chain : chains) {
        switch (chain.type) {
            case DataType::U16: expectRoundTrip<std::uint16_t>(chain); break;
            case DataType::I32: expectRoundTrip<std::int32_t>(chain); break;
            // A chain of a type without its own case would be run as double, so a new type in the
            // table needs a case here.
            default: expectRoundTrip<double>(chain); break;
        }
    }
}

TEST(CodecChain, StoresMultiByteVoxelsInTheByteOrderItNames) {
    // The expected bytes are written out because a round trip cannot tell the byte orders apart:
    // an encoder and a decoder that both swapped wrongly would still agree.
    const std::uint16_t voxels[2] = {0x0102, 0x0304};
    const Bytes big = encodeChunk({DataType::U16, true, {}}, voxels, 4);
    EXPECT_EQ(big, (Bytes{1, 2, 3, 4}));
    const Bytes little = encodeChunk({DataType::U16, false, {}}, voxels, 4);
    EXPECT_EQ(little, (Bytes{2, 1, 4, 3}));
}

TEST(CodecChain, StopsEachDecompressionAtTheChunksBytes) {
    // Twice the 4096 bytes that the chunk below declares.
    const std::vector<std::uint8_t> twice(8192, 7);
    ByteCodec zstdUnsized = codecOf(ByteCodecKind::Zstd);
    const auto unsizedFrame = [&] {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        // Leaves the content size out of the frame header, so the decoder cannot refuse by reading
        // a declared size and has to stop while decompressing.
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
        // Room for the worst case, so the compression cannot run out of space; the next line cuts
        // the buffer to the length written.
        Bytes out(ZSTD_compressBound(twice.size()));
        out.resize(ZSTD_compress2(context, out.data(), out.size(), twice.data(), twice.size()));
        ZSTD_freeCCtx(context);
        return out;
    };
    struct Bomb {
        ByteCodec codec;
        Bytes stored;
        std::string line;
    };
    const std::vector<Bomb> bombs = {
        {blosc("lz4", BloscShuffle::None, 1), encodeBytes(blosc("lz4", BloscShuffle::None, 1), twice.data(), 8192),
         "c: blosc data decompress to more than 4096 bytes"},
        {codecOf(ByteCodecKind::Zstd), encodeBytes(codecOf(ByteCodecKind::Zstd), twice.data(), 8192),
         "c: zstd data decompress to more than 4096 bytes"},
        {zstdUnsized, unsizedFrame(), "c: zstd data decompress to more than 4096 bytes"},
        {codecOf(ByteCodecKind::Gzip), encodeBytes(codecOf(ByteCodecKind::Gzip), twice.data(), 8192),
         "c: gzip data decompress to more than 4096 bytes"},
        {codecOf(ByteCodecKind::Zlib), encodeBytes(codecOf(ByteCodecKind::Zlib), twice.data(), 8192),
         "c: zlib data decompress to more than 4096 bytes"},
    };
    for (const Bomb& bomb : bombs) {
        // Exactly the declared size, so a byte decompressed past the limit would land outside the
        // allocation.
        std::vector<std::uint8_t> chunk(4096);
        EXPECT_EQ(refusal([&] {
                      decodeChunk({DataType::U8, false, {bomb.codec}}, bomb.stored.data(), bomb.stored.size(),
                                  chunk.data(), chunk.size(), "c");
                  }),
                  bomb.line);
    }
}

TEST(CodecChain, RefusesChunksThatAreShortDamagedOrCutShort) {
    const std::vector<std::uint16_t> voxels = smoothVoxels<std::uint16_t>(2048);
    std::vector<std::uint16_t> chunk(2048);
    // Decodes into the 4096 bytes of the shared chunk and returns the refusal's line. The calls
    // below keep the default size, so the stored bytes and the coding are what change.
    const auto decode = [&](const ChunkCoding& coding, const Bytes& stored, std::size_t bytes = 4096) {
        return refusal([&] { decodeChunk(coding, stored.data(), stored.size(), chunk.data(), bytes, "c"); });
    };
    // A whole, undamaged blosc stream of 1024 voxels: the size alone is wrong.
    const Bytes half = encodeChunk(kU16Blosc, voxels.data(), 2048);
    EXPECT_EQ(decode(kU16Blosc, half), "c: decodes to 2048 bytes, not the chunk's 4096");
    EXPECT_EQ(decode({DataType::U16, false, {}}, Bytes(4098)), "c: holds 4098 bytes, more than the chunk's 4096");
    EXPECT_EQ(decode({DataType::U16, false, {}}, Bytes(10)), "c: decodes to 10 bytes, not the chunk's 4096");
    EXPECT_EQ(decode({DataType::U16, false, {}}, Bytes()), "c: decodes to 0 bytes, not the chunk's 4096");
    EXPECT_EQ(decode(kU16Blosc, Bytes(40, 0xAB)), "c: not blosc data");

    const ChunkCoding gzip{DataType::U16, false, {codecOf(ByteCodecKind::Gzip)}};
    Bytes stored = encodeChunk(gzip, voxels.data(), 4096);
    // The header survives and the stream ends midway, which is told apart from bytes that never
    // were gzip, two lines on.
    stored.resize(stored.size() / 2);
    EXPECT_EQ(decode(gzip, stored), "c: gzip data cut short");
    EXPECT_EQ(decode(gzip, Bytes(20, 0x55)), "c: damaged gzip data");

    const ChunkCoding zstd{DataType::U16, false, {codecOf(ByteCodecKind::Zstd)}};
    stored = encodeChunk(zstd, voxels.data(), 4096);
    stored.resize(stored.size() - 8);
    EXPECT_EQ(decode(zstd, stored), "c: zstd data cut short");
    EXPECT_EQ(decode(zstd, Bytes(20, 0x55)), "c: not zstd data");

    const ChunkCoding checked{DataType::U16, false, {codecOf(ByteCodecKind::Crc32c)}};
    stored = encodeChunk(checked, voxels.data(), 4096);
    // Without compression this flips one bit of a voxel and leaves the length right, so the
    // checksum alone can notice it.
    stored[100] ^= 1;
    EXPECT_EQ(decode(checked, stored), "c: crc32c checksum does not match");
    // The checksum takes 4 bytes; subtracting them from a length of 3 would wrap around.
    EXPECT_EQ(decode(checked, Bytes(3)), "c: too short for its crc32c checksum");
}

TEST(ShardIndex, GivesBackItsEntriesInEitherByteOrderWithOrWithoutAChecksum) {
    // The data fill 40 bytes. Entry 1 is missing, while entry 3 is present with no bytes and
    // starts right at the end of the data.
    const std::vector<ShardEntry> entries = {{0, 10}, {ShardEntry::kMissing, ShardEntry::kMissing}, {10, 30}, {40, 0}};
    for (const bool bigEndian : {false, true})
        for (const bool checksum : {false, true}) {
            const ShardIndexCoding coding{bigEndian, checksum, false};
            const Bytes index = encodeShardIndex(entries, coding);
            ASSERT_EQ(index.size(), shardIndexBytes(4, coding));
            // Four entries of two 64-bit numbers make 64 bytes, and the checksum adds 4.
            EXPECT_EQ(index.size(), checksum ? 68u : 64u);
            // Entry 0's size, 10, in its last or first byte.
            EXPECT_EQ(index[bigEndian ? 15 : 8], 10);
            const std::vector<ShardEntry> back = decodeShardIndex(index.data(), index.size(), 4, coding, 40 + 68, "s");
            ASSERT_EQ(back.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(back[i].offset, entries[i].offset);
                EXPECT_EQ(back[i].size, entries[i].size);
            }
            EXPECT_TRUE(back[1].missing());
        }
}

TEST(ShardIndex, RefusesEntriesOutsideTheShardAndAChecksumThatDoesNotMatch) {
    // The index is encoded from the entries as given, so its checksum matches and a refusal comes
    // from the entries or the shard's size.
    const auto refused = [](const std::vector<ShardEntry>& entries, bool atStart, std::uint64_t shardBytes) {
        const ShardIndexCoding coding{false, true, atStart};
        const Bytes index = encodeShardIndex(entries, coding);
        return refusal([&] { decodeShardIndex(index.data(), index.size(), entries.size(), coding, shardBytes, "s"); });
    };
    // Two entries: an index of 36 bytes.
    EXPECT_EQ(refused({{0, 64}, {64, 1}}, false, 100), "s: index entry 1 (64, 1) reaches outside the shard's 100 bytes");
    // With the index in bytes 0 to 35, data may begin at byte 36. Both entries lie on the index,
    // and the first is the one named.
    EXPECT_EQ(refused({{0, 10}, {30, 5}}, true, 100), "s: index entry 0 (0, 10) reaches outside the shard's 100 bytes");
    // The offset is 2^64 - 2, so adding the size 2 wraps to 0; a plain test of the sum against 100
    // would let it pass.
    EXPECT_EQ(refused({{~std::uint64_t(0) - 1, 2}, {0, 1}}, false, 100),
              "s: index entry 0 (18446744073709551614, 2) reaches outside the shard's 100 bytes");
    EXPECT_EQ(refused({{1, ~std::uint64_t(0) - 1}, {0, 1}}, false, 100),
              "s: index entry 0 (1, 18446744073709551614) reaches outside the shard's 100 bytes");
    EXPECT_EQ(refused({{0, 10}, {10, 10}}, false, 20), "s: too short for its index of 2 chunks");
    // Bytes 36 to 99 fill the shard to its end, which is allowed, and a missing entry is not
    // measured against the shard.
    EXPECT_EQ(refused({{36, 64}, {ShardEntry::kMissing, ShardEntry::kMissing}}, true, 100), "(accepted)");

    const ShardIndexCoding coding{false, true, false};
    Bytes index = encodeShardIndex({{0, 1}, {1, 1}}, coding);
    // Byte 3 belongs to entry 0's offset, which becomes 268435456. The line names the checksum and
    // not the entry, so the checksum has to be tested first.
    index[3] ^= 0x10;
    EXPECT_EQ(refusal([&] { decodeShardIndex(index.data(), index.size(), 2, coding, 100, "s"); }),
              "s: crc32c checksum of the shard index does not match");
}
