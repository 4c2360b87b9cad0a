#pragma once

// The index of a shard (the sharding_indexed codec): for each of its chunks
// in row-major order, the offset and size of its bytes in the shard, both
// 2^64 - 1 for a chunk that is not stored; written in either byte order,
// followed by its crc32c checksum when the index codecs say so.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/Codecs.h"

namespace store {

struct ShardEntry {
    static constexpr std::uint64_t kMissing = ~std::uint64_t(0);
    std::uint64_t offset = kMissing;
    std::uint64_t size = kMissing;

    bool missing() const { return offset == kMissing && size == kMissing; }
};

struct ShardIndexCoding {
    bool bigEndian = false;
    bool checksum = true;
    bool atStart = false;
};

// Bytes of the index of chunks entries.
std::size_t shardIndexBytes(std::size_t chunks, const ShardIndexCoding& coding);

Bytes encodeShardIndex(const std::vector<ShardEntry>& entries, const ShardIndexCoding& coding);

// The entries of an index of chunks entries read from a shard of shardBytes
// bytes. Throws StoreError "<where>: <why>" when its checksum does not match
// or an entry reaches outside the shard's bytes that are not the index.
std::vector<ShardEntry> decodeShardIndex(const unsigned char* bytes, std::size_t size, std::size_t chunks,
                                         const ShardIndexCoding& coding, std::uint64_t shardBytes,
                                         const std::string& where);

}  // namespace store
