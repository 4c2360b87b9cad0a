// A store's metadata, codec chain and shard index on arbitrary bytes, all in
// memory. The input is one byte that says what the text is, the text, a NUL
// byte, then the bytes of one stored chunk or shard of the array it
// describes (nothing without a NUL):
//   byte % 3 == 0: .zarray text (Zarr v2), 1: an array's zarr.json (Zarr v3),
//   2: the image metadata of a group: .zattrs, or its zarr.json when
//      byte / 3 is odd.
//
// What is refused is refused with a StoreError and nothing else. Metadata
// that parses writes a text that parses to the same text again. A chunk
// (each chunk a shard's index finds) decodes to exactly its bytes or is
// refused, and what decodes encodes and decodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "store/ArrayMetadata.h"
#include "store/Codecs.h"
#include "store/ImageMetadata.h"
#include "store/ShardIndex.h"
#include "store/StoreError.h"
#include "volume/MemoryBudget.h"

namespace {

using store::ArrayMetadata;
using store::Bytes;
using store::StoreError;

// Chunks decoded here stay small, so that each run is short; the readers'
// own limits (kMaxChunkBytes, kMaxChunksPerShard) are far above.
constexpr std::uint64_t kLargestChunkBytes = std::uint64_t(1) << 20;
constexpr std::uint64_t kMostChunksPerShard = 4096;

void require(bool condition) {
    if (!condition) std::abort();
}

std::uint64_t product(const std::vector<std::uint64_t>& values) {
    std::uint64_t total = 1;
    for (const std::uint64_t v : values) total = brickvis::multiplyBytes(total, v);
    return total;
}

// Decodes one stored chunk; what decodes must come back through its codecs.
void decodeOneChunk(const store::ChunkCoding& coding, const unsigned char* stored, std::size_t size,
                    std::size_t chunkBytes) {
    std::vector<unsigned char> voxels(chunkBytes);
    try {
        store::decodeChunk(coding, stored, size, voxels.data(), voxels.size(), "c");
    } catch (const StoreError&) {
        return;
    }
    const Bytes again = store::encodeChunk(coding, voxels.data(), voxels.size());
    std::vector<unsigned char> back(chunkBytes);
    store::decodeChunk(coding, again.data(), again.size(), back.data(), back.size(), "c");
    require(back == voxels);
}

void decodeStored(const ArrayMetadata& array, const unsigned char* stored, std::size_t size) {
    const std::uint64_t chunkBytes = array.chunkBytes();
    if (chunkBytes > kLargestChunkBytes) return;
    if (!array.sharding) return decodeOneChunk(array.coding, stored, size, std::size_t(chunkBytes));
    const std::uint64_t chunks = product(array.sharding->chunksPerShard(array.gridShape));
    if (chunks > kMostChunksPerShard) return;
    const store::ShardIndexCoding coding{array.sharding->indexBigEndian, array.sharding->indexChecksum,
                                         array.sharding->indexAtStart};
    std::vector<store::ShardEntry> entries;
    try {
        entries = store::decodeShardIndex(stored, size, std::size_t(chunks), coding, size, "shard");
    } catch (const StoreError&) {
        return;
    }
    for (const store::ShardEntry& entry : entries) {
        if (entry.missing()) continue;
        // The index was checked against the shard's size.
        require(entry.offset <= size && entry.size <= size - entry.offset);
        decodeOneChunk(array.sharding->inner, stored + entry.offset, std::size_t(entry.size), std::size_t(chunkBytes));
    }
}

void fuzzArray(const std::string& text, bool v3, const unsigned char* stored, std::size_t size) {
    ArrayMetadata array;
    try {
        array = v3 ? store::parseArrayJson(text, "zarr.json") : store::parseZarray(text, ".zarray");
    } catch (const StoreError&) {
        return;
    }
    const std::string written = store::arrayMetadataText(array);
    const ArrayMetadata reread = v3 ? store::parseArrayJson(written, "zarr.json") : store::parseZarray(written, ".zarray");
    require(store::arrayMetadataText(reread) == written);
    decodeStored(array, stored, size);
}

void fuzzImage(const std::string& text, int zarrFormat) {
    try {
        const std::optional<store::ImageMetadata> image = store::parseImageMetadata(text, zarrFormat, ".zattrs");
        if (!image) return;
        const std::string written = store::imageMetadataText(*image, zarrFormat);
        const std::optional<store::ImageMetadata> reread = store::parseImageMetadata(written, zarrFormat, ".zattrs");
        require(reread && store::imageMetadataText(*reread, zarrFormat) == written);
    } catch (const StoreError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned kind = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, std::size_t(end - bytes)));
    const std::string text(bytes, nul ? nul : end);
    const unsigned char* stored = nul ? reinterpret_cast<const unsigned char*>(nul + 1) : data + size;
    const std::size_t storedSize = std::size_t(data + size - stored);
    if (kind % 3 == 2)
        fuzzImage(text, (kind / 3) % 2 == 1 ? 3 : 2);
    else
        fuzzArray(text, kind % 3 == 1, stored, storedSize);
    return 0;
}
