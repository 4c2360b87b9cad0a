#include "store/ChunkRanges.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>

#include "store/DataType.h"
#include "store/StoreError.h"
#include "store/ZarrArray.h"

namespace store {

namespace {

constexpr char kMagic[] = "BVRANGE1";
constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kRecordBytes = 5 * 8;

void appendLittleEndian(std::string& text, const void* value) {
    unsigned char bytes[8];
    std::memcpy(bytes, value, 8);
    if (kHostBigEndian) std::reverse(bytes, bytes + 8);
    text.append(reinterpret_cast<const char*>(bytes), 8);
}

template <typename T>
T littleEndianAt(const std::string& text, std::size_t offset) {
    unsigned char bytes[8];
    std::memcpy(bytes, text.data() + offset, 8);
    if (kHostBigEndian) std::reverse(bytes, bytes + 8);
    T value;
    std::memcpy(&value, bytes, 8);
    return value;
}

std::vector<std::string> fileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

void readFile(const std::string& path, const std::vector<std::uint64_t>& grid, std::vector<ChunkRange>& ranges) {
    std::string text;
    if (!readMetadataFile(path, text)) return;
    if (text.size() < kMagicBytes || text.compare(0, kMagicBytes, kMagic) != 0 ||
        (text.size() - kMagicBytes) % kRecordBytes != 0)
        throw StoreError(path + ": is no file of chunk ranges");
    for (std::size_t at = kMagicBytes; at < text.size(); at += kRecordBytes) {
        ChunkRange r{littleEndianAt<std::uint64_t>(text, at), littleEndianAt<std::uint64_t>(text, at + 8),
                     littleEndianAt<std::uint64_t>(text, at + 16), littleEndianAt<double>(text, at + 24),
                     littleEndianAt<double>(text, at + 32)};
        if (r.z >= grid[0] || r.y >= grid[1] || r.x >= grid[2] || std::isnan(r.low) || std::isnan(r.high) ||
            r.low > r.high)
            throw StoreError(path + ": names a chunk outside its level or a range that is none");
        ranges.push_back(r);
    }
}

}  // namespace

std::string chunkRangesFolder(const std::string& imageFolder, const std::string& levelPath) {
    return imageFolder + "/.brickvis-ranges/" + levelPath;
}

std::string chunkRangesFileName(std::uint64_t t, std::uint64_t c, std::uint64_t fileZ) {
    return std::to_string(t) + "." + std::to_string(c) + "." + std::to_string(fileZ);
}

std::string chunkRangesText(std::vector<ChunkRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ChunkRange& a, const ChunkRange& b) {
        return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
    });
    std::string text(kMagic, kMagicBytes);
    for (const ChunkRange& r : ranges)
        for (const void* value : {static_cast<const void*>(&r.z), static_cast<const void*>(&r.y),
                                  static_cast<const void*>(&r.x), static_cast<const void*>(&r.low),
                                  static_cast<const void*>(&r.high)})
            appendLittleEndian(text, value);
    return text;
}

std::vector<ChunkRange> readChunkRanges(const std::string& imageFolder, const std::string& levelPath,
                                        std::uint64_t t, std::uint64_t c, const std::vector<std::uint64_t>& grid) {
    const std::string folder = chunkRangesFolder(imageFolder, levelPath);
    const std::string prefix = std::to_string(t) + "." + std::to_string(c) + ".";
    std::vector<ChunkRange> ranges;
    for (const std::string& name : fileNamesIn(folder))
        if (name.compare(0, prefix.size(), prefix) == 0) readFile(folder + "/" + name, grid, ranges);
    return ranges;
}

}  // namespace store
