#pragma once

// The metadata of one Zarr array, v2 (.zarray) or v3 (zarr.json), as facts
// checked against each other: its shape, its chunk grid, the codecs of its
// chunks (and of the chunks inside shards), its fill value and how chunk
// keys are made. Parsing refuses, with one line naming the file and field,
// whatever brickvis does not read or a hostile store could use: sizes whose
// products overflow 64 bits, chunks larger than kMaxChunkBytes, shards of
// more than kMaxChunksPerShard chunks, unknown codecs and data types, and
// v3 fields that must be understood.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/DataType.h"

namespace store {

// No real chunk comes near this; a chunk is decoded whole in memory.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t(256) << 20;
// A shard's index is read whole: 16 bytes per chunk.
constexpr std::uint64_t kMaxChunksPerShard = std::uint64_t(1) << 20;
constexpr std::size_t kMaxDimensions = 32;

enum class ByteCodecKind { Blosc, Zstd, Gzip, Zlib, Crc32c };
enum class BloscShuffle { None = 0, Byte = 1, Bit = 2 };

// One bytes-to-bytes codec and its settings.
struct ByteCodec {
    ByteCodecKind kind = ByteCodecKind::Blosc;
    std::string bloscCompressor = "lz4";  // lz4, lz4hc, blosclz, zstd, snappy or zlib
    int level = 5;
    BloscShuffle shuffle = BloscShuffle::Byte;
    bool automaticShuffle = false;  // Zarr v2's shuffle -1: bit-wise for 1-byte types, else byte-wise
    std::size_t typesize = 1;       // the stride blosc shuffles over
    std::size_t blocksize = 0;      // 0: blosc's own choice
    bool checksum = false;          // zstd's frame checksum (v3)

    bool operator==(const ByteCodec& other) const;
};

// How one chunk's voxels become its stored bytes: in the given byte order,
// then through each codec in turn.
struct ChunkCoding {
    DataType type = DataType::U8;
    bool bigEndian = false;
    std::vector<ByteCodec> codecs;
};

// The sharding_indexed codec: each chunk of the grid is a shard of chunks of
// chunkShape, each coded by inner, found through an index of (offset, size)
// pairs at the start or end of the shard.
struct Sharding {
    std::vector<std::uint64_t> chunkShape;
    ChunkCoding inner;
    bool indexBigEndian = false;
    bool indexChecksum = true;
    bool indexAtStart = false;

    // Chunks along each dimension of a shard of shardShape.
    std::vector<std::uint64_t> chunksPerShard(const std::vector<std::uint64_t>& shardShape) const;
};

struct ArrayMetadata {
    int zarrFormat = 2;
    DataType type = DataType::U8;
    std::vector<std::uint64_t> shape;
    // The chunk grid: the shape of each stored file (a shard when sharded).
    std::vector<std::uint64_t> gridShape;
    // The codecs of the grid's chunks; unused when sharded.
    ChunkCoding coding;
    std::optional<Sharding> sharding;
    // The fill value in the host's byte order, in the first bytes.
    std::array<unsigned char, 8> fillValue{};
    // Keys "0.1.2" (v2 and the v3 "v2" encoding) or "c/0/1/2" (v3 default).
    bool v2Keys = true;
    char separator = '.';
    std::vector<std::string> dimensionNames;  // v3 only; empty when not given

    std::size_t dimensions() const { return shape.size(); }
    // The chunks that are decoded whole: the shards' inner chunks when sharded.
    const std::vector<std::uint64_t>& chunkShape() const { return sharding ? sharding->chunkShape : gridShape; }
    const ChunkCoding& chunkCoding() const { return sharding ? sharding->inner : coding; }
    // Bytes of one decoded chunk (at most kMaxChunkBytes).
    std::uint64_t chunkBytes() const;
    // Chunks of chunkShape along each dimension.
    std::vector<std::uint64_t> chunkCounts() const;
};

// Parses .zarray text; where names the file in messages.
ArrayMetadata parseZarray(const std::string& text, const std::string& where);
// Parses a v3 zarr.json text that describes an array.
ArrayMetadata parseArrayJson(const std::string& text, const std::string& where);

// The metadata document of the array: .zarray text for zarrFormat 2, zarr.json
// text for 3.
std::string arrayMetadataText(const ArrayMetadata& array);

// The key of the grid's chunk (the shard when sharded) at index, relative to
// the array's folder: "1.0.3", "1/0/3" or "c/1/0/3". Made from numbers only,
// never from text of the metadata.
std::string chunkKey(const ArrayMetadata& array, const std::vector<std::uint64_t>& gridIndex);

}  // namespace store
