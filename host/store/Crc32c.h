#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

// The CRC-32C (Castagnoli) checksum of RFC 3720 of size bytes, as the
// crc32c codec of Zarr v3 appends it to shard indices.
std::uint32_t crc32c(const void* bytes, std::size_t size);

}  // namespace store
