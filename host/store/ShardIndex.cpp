/*
 * Turns the chunk positions of a shard into the bytes of its index and back. Both directions use
 * one layout, 16 bytes a chunk (offset, then size) and an optional 4-byte checksum behind them.
 * Decoding checks the length, then the checksum, then the range of each stored chunk, and throws
 * StoreError at the first that fails.
 */
#include "store/ShardIndex.h"

#include <cstring>

#include "store/Crc32c.h"
#include "store/StoreError.h"

namespace store {

// 64 chunks take 1024 bytes, or 1028 with the checksum.
std::size_t shardIndexBytes(std::size_t chunks, const ShardIndexCoding& coding) {
    return 16 * chunks + (coding.checksum ? 4 : 0);
}

Bytes encodeShardIndex(const std::vector<ShardEntry>& entries, const ShardIndexCoding& coding) {
    Bytes bytes(16 * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t pair[2] = {entries[i].offset, entries[i].size};
        std::memcpy(&bytes[16 * i], pair, 16);
    }
    // Swapping comes before the checksum, which covers the bytes as they are stored; decoding
    // therefore verifies first and swaps back afterwards.
    if (coding.bigEndian != kHostBigEndian) swapBytes(bytes.data(), 2 * entries.size(), 8);
    if (coding.checksum) {
        const std::uint32_t crc = crc32c(bytes.data(), bytes.size());
        // The checksum goes lowest byte first whatever bigEndian says: 0x11223344 is appended as
        // 44 33 22 11.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    }
    return bytes;
}

std::vector<ShardEntry> decodeShardIndex(const unsigned char* bytes, std::size_t size, std::size_t chunks,
                                         const ShardIndexCoding& coding, std::uint64_t shardBytes,
                                         const std::string& where) {
    const auto fail = [&](const std::string& why) { throw StoreError(where + ": " + why); };
    const std::size_t indexBytes = shardIndexBytes(chunks, coding);
    if (size != indexBytes || shardBytes < indexBytes)
        fail("too short for its index of " + std::to_string(chunks) + " chunks");
    if (coding.checksum) {
        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i) stored |= std::uint32_t(bytes[16 * chunks + i]) << (8 * i);
        if (crc32c(bytes, 16 * chunks) != stored) fail("crc32c checksum of the shard index does not match");
    }
    std::vector<ShardEntry> entries(chunks);
    std::memcpy(entries.data(), bytes, 16 * chunks);
    if (coding.bigEndian != kHostBigEndian) swapBytes(entries.data(), 2 * chunks, 8);
    // Chunks lie in the bytes beside the index.
    const std::uint64_t first = coding.atStart ? indexBytes : 0;
    const std::uint64_t end = coding.atStart ? shardBytes : shardBytes - indexBytes;
    for (std::size_t i = 0; i < chunks; ++i) {
        const ShardEntry& e = entries[i];
        if (e.missing()) continue;
        // Comparing size with end - offset avoids the sum offset + size, which could wrap past
        // 2^64. The test of offset against end has to come first, or the subtraction itself would
        // wrap. With end 100, the entry (90, 20) fails because 20 > 10.
        if (e.offset < first || e.offset > end || e.size > end - e.offset)
            fail("index entry " + std::to_string(i) + " (" + std::to_string(e.offset) + ", " +
                 std::to_string(e.size) + ") reaches outside the shard's " + std::to_string(shardBytes) + " bytes");
    }
    return entries;
}

}  // namespace store
