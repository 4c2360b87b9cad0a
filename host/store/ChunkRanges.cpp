/*
 * Writes and reads the files that hold each band's value ranges, and decides whether what they say
 * still holds. For one time point and channel, readChunkRanges goes through the bands in rising z;
 * it decodes each file it gets, checks its ranges against the level's grid, then compares the
 * named chunk files with those on disk. A band whose chunk files differ is quietly left out, while
 * bytes or indices that make no sense throw StoreError. chunkRangesText makes the same layout, and
 * its sorting matters, because the reader checks the named files by their position.
 */
#include "store/ChunkRanges.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "store/DataType.h"
#include "store/StoreError.h"
#include "store/ZarrArray.h"

namespace store {

namespace {

constexpr char kMagic[] = "BVRANGE2";
constexpr char kOlderMagic[] = "BVRANGE1";
constexpr std::size_t kMagicBytes = 8;
// A file stamp and a range are both five 8-byte fields, so one record size serves for stepping
// through either kind and for checking the length of the whole.
constexpr std::size_t kRecordBytes = 5 * 8;

// The value must point to exactly 8 bytes. Integers and doubles both pass as raw bytes, so nothing
// is rounded; the void pointer hides the type, so a narrower field would be read past its end.
void appendLittleEndian(std::string& text, const void* value) {
    unsigned char bytes[8];
    std::memcpy(bytes, value, 8);
    if (kHostBigEndian) std::reverse(bytes, bytes + 8);
    text.append(reinterpret_cast<const char*>(bytes), 8);
}

void appendRecord(std::string& text, std::initializer_list<const void*> values) {
    for (const void* value : values) appendLittleEndian(text, value);
}

// T must be 8 bytes wide, and the caller must have checked that offset + 8 lies within text.
// Copying through bytes avoids reading from an unaligned address.
template <typename T>
T littleEndianAt(const std::string& text, std::size_t offset) {
    unsigned char bytes[8];
    std::memcpy(bytes, text.data() + offset, 8);
    if (kHostBigEndian) std::reverse(bytes, bytes + 8);
    T value;
    std::memcpy(&value, bytes, 8);
    return value;
}

template <typename Record>
bool inZyxOrder(const Record& a, const Record& b) {
    return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
}

bool sameStamp(const ChunkFileStamp& a, const ChunkFileStamp& b) {
    return a.bytes == b.bytes && a.modifiedNs == b.modifiedNs;
}

// Whether the band's files are still those it names: every file of its row
// (fileZ) of the level's grid of files named once, each as it is now.
bool filesUnchanged(const RangedLevel& level, std::uint64_t t, std::uint64_t c, std::uint64_t fileZ,
                    const BandChunkRanges& band, const std::string& path) {
    // Rounds up, as the last file may be only partly filled: 10 chunks at 4 per file give (10 + 3)
    // / 4 = 3 files.
    const auto filesAlong = [&](std::size_t a) {
        return (level.chunkGrid[a] + level.fileChunks[a] - 1) / level.fileChunks[a];
    };
    if (band.files.size() != filesAlong(1) * filesAlong(2))
        throw StoreError(path + ": does not name every chunk file of its band");
    for (std::size_t i = 0; i < band.files.size(); ++i) {
        const ChunkFileStamp& named = band.files[i];
        // The position alone fixes the index a file must have. With 3 files along x, entry 4 must
        // be y = 1, x = 1, so a gap, a repeat or another order is refused.
        if (named.z != fileZ || named.y != i / filesAlong(2) || named.x != i % filesAlong(2))
            throw StoreError(path + ": names a chunk file outside its band");
    }
    for (const ChunkFileStamp& named : band.files) {
        const std::optional<ChunkFileStamp> now =
            stampOfChunkFile(level.filePath(t, c, named.z, named.y, named.x), named.z, named.y, named.x);
        // A chunk file that is gone counts as changed, just like one with another size or time.
        if (!now || !sameStamp(*now, named)) return false;
    }
    return true;
}

void checkRanges(const RangedLevel& level, std::uint64_t fileZ, const BandChunkRanges& band, const std::string& path) {
    const std::vector<std::uint64_t>& grid = level.chunkGrid;
    // NaN needs its own tests because low > high is false when either is NaN. The division ties a
    // chunk to its band: at 4 chunks per file, chunks with z 8 to 11 belong to fileZ 2.
    for (const ChunkRange& r : band.ranges)
        if (r.z >= grid[0] || r.y >= grid[1] || r.x >= grid[2] || r.z / level.fileChunks[0] != fileZ ||
            std::isnan(r.low) || std::isnan(r.high) || r.low > r.high)
            throw StoreError(path + ": names a chunk outside its band or a range that is none");
}

}  // namespace

std::string chunkRangesFolder(const std::string& imageFolder, const std::string& levelPath) {
    return imageFolder + "/.brickvis-ranges/" + levelPath;
}

std::string chunkRangesFileName(std::uint64_t t, std::uint64_t c, std::uint64_t fileZ) {
    return std::to_string(t) + "." + std::to_string(c) + "." + std::to_string(fileZ);
}

std::optional<ChunkFileStamp> stampOfChunkFile(const std::string& path, std::uint64_t z, std::uint64_t y,
                                               std::uint64_t x) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file gets the stamp of its target.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const std::int64_t ns = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + std::int64_t(info.st_mtim.tv_nsec);
    return ChunkFileStamp{z, y, x, std::uint64_t(info.st_size), ns};
}

// Takes the band by value, so sorting leaves the caller's copy as it was.
std::string chunkRangesText(BandChunkRanges band) {
    std::sort(band.files.begin(), band.files.end(), inZyxOrder<ChunkFileStamp>);
    std::sort(band.ranges.begin(), band.ranges.end(), inZyxOrder<ChunkRange>);
    std::string text(kMagic, kMagicBytes);
    const std::uint64_t files = band.files.size();
    appendLittleEndian(text, &files);
    // Only the number of files is written; the reader takes all records after them as ranges.
    for (const ChunkFileStamp& f : band.files) appendRecord(text, {&f.z, &f.y, &f.x, &f.bytes, &f.modifiedNs});
    for (const ChunkRange& r : band.ranges) appendRecord(text, {&r.z, &r.y, &r.x, &r.low, &r.high});
    return text;
}

std::optional<BandChunkRanges> parseChunkRanges(const std::string& text, const std::string& path) {
    // Tested before the length checks, so an older file is passed over whatever its length.
    if (text.size() >= kMagicBytes && text.compare(0, kMagicBytes, kOlderMagic) == 0) return std::nullopt;
    const std::size_t header = kMagicBytes + 8;
    // The size is compared first, so the subtraction cannot wrap. A text of 136 bytes has 136 - 16
    // = 120 bytes of records, which is 3.
    if (text.size() < header || text.compare(0, kMagicBytes, kMagic) != 0 || (text.size() - header) % kRecordBytes != 0)
        throw StoreError(path + ": is no file of chunk ranges");
    const std::uint64_t files = littleEndianAt<std::uint64_t>(text, kMagicBytes);
    // Dividing the length, rather than multiplying a count read from the file, cannot overflow.
    // With room for 3 records, a count of 4 is refused before the loop reads past the end.
    if (files > (text.size() - header) / kRecordBytes) throw StoreError(path + ": names more files than it holds");
    BandChunkRanges band;
    std::size_t at = header;
    for (std::uint64_t i = 0; i < files; ++i, at += kRecordBytes)
        band.files.push_back({littleEndianAt<std::uint64_t>(text, at), littleEndianAt<std::uint64_t>(text, at + 8),
                              littleEndianAt<std::uint64_t>(text, at + 16), littleEndianAt<std::uint64_t>(text, at + 24),
                              littleEndianAt<std::int64_t>(text, at + 32)});
    for (; at < text.size(); at += kRecordBytes)
        band.ranges.push_back({littleEndianAt<std::uint64_t>(text, at), littleEndianAt<std::uint64_t>(text, at + 8),
                               littleEndianAt<std::uint64_t>(text, at + 16), littleEndianAt<double>(text, at + 24),
                               littleEndianAt<double>(text, at + 32)});
    return band;
}

std::vector<ChunkRange> readChunkRanges(const RangedLevel& level, std::uint64_t t, std::uint64_t c) {
    const std::string folder = chunkRangesFolder(level.imageFolder, level.levelPath);
    std::vector<ChunkRange> ranges;
    const std::uint64_t bands = (level.chunkGrid[0] + level.fileChunks[0] - 1) / level.fileChunks[0];
    for (std::uint64_t fileZ = 0; fileZ < bands; ++fileZ) {
        const std::string path = folder + "/" + chunkRangesFileName(t, c, fileZ);
        std::string text;
        if (!readMetadataFile(path, text)) continue;
        const std::optional<BandChunkRanges> band = parseChunkRanges(text, path);
        if (!band) continue;
        // Comes before the comparison with the disk, so a range outside the band throws even when
        // the band's chunk files have changed.
        checkRanges(level, fileZ, *band, path);
        if (filesUnchanged(level, t, c, fileZ, *band, path))
            ranges.insert(ranges.end(), band->ranges.begin(), band->ranges.end());
    }
    return ranges;
}

}  // namespace store
