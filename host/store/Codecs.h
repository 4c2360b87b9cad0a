#pragma once

// The codec chain of a chunk: its voxels in their byte order, then blosc,
// zstd, gzip, zlib or crc32c in turn, through Debian's libblosc, libzstd and
// zlib. Decoding never makes more bytes than the chunk declares: a stream
// that would decompress to more is stopped there and refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/ArrayMetadata.h"

namespace store {

using Bytes = std::vector<unsigned char>;

// The stored bytes of a chunk of bytes voxel bytes in the host's byte order.
Bytes encodeChunk(const ChunkCoding& coding, const void* voxels, std::size_t bytes);

// Decodes stored bytes into exactly bytes voxel bytes in the host's byte
// order; throws StoreError "<where>: <why>" when they do not decode to that.
void decodeChunk(const ChunkCoding& coding, const unsigned char* stored, std::size_t storedBytes, void* voxels,
                 std::size_t bytes, const std::string& where);

// The most bytes any chain of our codecs stores a chunk of bytes in; a
// chunk file larger than this is refused before it is read.
std::uint64_t maxEncodedBytes(std::uint64_t bytes);

// One codec on its own.
Bytes encodeBytes(const ByteCodec& codec, const unsigned char* data, std::size_t size);
// Decodes into out, which holds capacity bytes; returns how many it made,
// and throws when the data would make more or are damaged.
std::size_t decodeBytes(const ByteCodec& codec, const unsigned char* data, std::size_t size, unsigned char* out,
                        std::size_t capacity, const std::string& where);

}  // namespace store
