#include "paging/PairIndex.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "brickfile/Records.h"
#include "filesafety/Replacement.h"
#include "paging/DenseSource.h"
#include "volume/MemoryBudget.h"

namespace paging {

namespace {

constexpr std::int64_t kRecordEdge = 8;
constexpr std::uint64_t kRecordBytes = brickfile::kRecordBytes<DataCell>;
constexpr std::size_t kCellsBytes = brickfile::kCellBytes<DataCell>;
constexpr std::size_t kCellBytes = sizeof(DataCell);
// w is the last of a cell's four floats.
constexpr std::size_t kValueInCell = 12;
constexpr char kMagic[8] = {'B', 'V', 'P', 'A', 'I', 'R', 'I', 'X'};
constexpr std::uint32_t kVersion = 1;

// The start of an index file; the offsets, the ranges and the levels follow.
struct FileHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t brickEdge;
    BrickFileKey key;
    std::int64_t extent[3];
    std::uint32_t levels;
    std::uint32_t unused;
    // FNV-1a over the header (this field 0), the offsets and the ranges.
    std::uint64_t checksum;
};

std::int64_t ceilDivide(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

Extent recordGridOf(const Extent& extent) {
    return {ceilDivide(extent[0], kRecordEdge), ceilDivide(extent[1], kRecordEdge), ceilDivide(extent[2], kRecordEdge)};
}

std::uint64_t countOf(const Extent& e) { return std::uint64_t(e[0]) * std::uint64_t(e[1]) * std::uint64_t(e[2]); }

std::uint64_t fnv1a(std::uint64_t hash, const void* bytes, std::size_t count) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    return hash;
}

constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

std::uint64_t rangesBytes(const BrickLayout& layout) {
    std::uint64_t bricks = 0;
    for (int level = 0; level < layout.levelCount(); ++level) bricks += std::uint64_t(layout.brickCount(level));
    return brickvis::multiplyBytes(bricks, sizeof(BrickRanges));
}

// Where each part of the file starts.
struct FileParts {
    std::uint64_t offsets = sizeof(FileHeader);
    std::uint64_t ranges = 0;
    std::vector<std::uint64_t> levels;  // levels[l] for l >= 1
    std::uint64_t end = 0;
};

FileParts partsOf(const BrickLayout& layout) {
    FileParts parts;
    parts.ranges = brickvis::addBytes(parts.offsets, brickvis::multiplyBytes(countOf(recordGridOf(layout.extent())), 8));
    std::uint64_t at = brickvis::addBytes(parts.ranges, rangesBytes(layout));
    parts.levels.assign(std::size_t(layout.levelCount()), 0);
    for (int level = 1; level < layout.levelCount(); ++level) {
        parts.levels[std::size_t(level)] = at;
        at = brickvis::addBytes(at, brickvis::multiplyBytes(countOf(layout.levelExtent(level)), sizeof(float)));
    }
    parts.end = at;
    return parts;
}

std::string errorText(int error) { return std::strerror(error); }

// A new index file written under a writer's stem beside its target and
// renamed over it once complete; removed when it goes uncommitted.
class IndexOutput {
public:
    explicit IndexOutput(const std::string& target)
        : target_(target), folder_(target), name_(filesafety::nameInFolder(target)) {}

    // Whether the folder takes the new file; why not in whyNot.
    bool open(std::string& whyNot) {
        if (!folder_.isOpen()) return fails(whyNot, errorText(errno));
        switch (stem_.take({name_})) {
            case filesafety::WriterStem::Start::Refused: return fails(whyNot, stem_.refusal());
            case filesafety::WriterStem::Start::CannotCreate: return fails(whyNot, errorText(errno));
            case filesafety::WriterStem::Start::Taken: break;
        }
        file_ = stem_.createFile(filesafety::kNewFile, name_);
        if (!file_) return fails(whyNot, errorText(errno));
        return true;
    }

    void writeAt(std::uint64_t at, const void* bytes, std::size_t count) {
        const char* from = static_cast<const char*>(bytes);
        while (count > 0) {
            const ssize_t put = ::pwrite(file_.get(), from, count, off_t(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) fail(put < 0 ? errno : ENOSPC);
            from += put;
            at += std::uint64_t(put);
            count -= std::size_t(put);
        }
    }

    // Gives the file its size, zeros where nothing was written (or all of
    // it, after a size of 0).
    void reserve(std::uint64_t bytes) {
        if (::ftruncate(file_.get(), off_t(bytes)) != 0) fail(errno);
    }

    void commit() {
        if (::fsync(file_.get()) != 0) fail(errno);
        if (!file_.close()) fail(errno);
        if (!folder_.rename(stem_.file(filesafety::kNewFile), name_)) fail(errno);
        folder_.sync();
    }

private:
    static bool fails(std::string& whyNot, const std::string& reason) {
        whyNot = reason;
        return false;
    }
    [[noreturn]] void fail(int error) const {
        throw std::runtime_error("cannot write the index " + target_ + ": " + errorText(error));
    }

    std::string target_;
    filesafety::Folder folder_;
    std::string name_;
    filesafety::WriterStem stem_{folder_};
    filesafety::Descriptor file_;
};

// Makes a folder and the folders above it that are missing, for this user only.
void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

// The levels of w, fed one layer of records at a time: each level's layers
// are written to the index as they come, their values widen the ranges of
// the bricks whose stored voxels hold them, and pairs of them make the
// next level's layers. A layer without a record is all 0 and is never
// made: the index file holds zeros where nothing is written, so empty
// space costs neither time nor disk.
class PyramidBuilder {
public:
    // A layer of a level, x fastest; empty when all its values are 0.
    using Layer = std::vector<float>;

    PyramidBuilder(const BrickLayout& layout, const FileParts& parts, IndexOutput& output)
        : layout_(layout), parts_(parts), output_(output), levels_(std::size_t(layout.levelCount())),
          ranges_(std::size_t(layout.levelCount())) {
        const Extent& extent = layout.extent();
        slab_.assign(std::size_t(extent[0] * extent[1] * kRecordEdge), 0.0f);
        for (int level = 0; level < layout.levelCount(); ++level) {
            ValueRange none{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
            ranges_[std::size_t(level)].assign(std::size_t(layout.brickCount(level)), BrickRanges{none, none});
        }
    }

    // The cells of the record at position (rx, ry) of the current layer of records.
    void addRecord(std::int64_t rx, std::int64_t ry, const unsigned char* cells) {
        const Extent& e = layout_.extent();
        for (std::int64_t z = 0; z < layersOfRecordLayer(); ++z)
            for (std::int64_t y = 0; y < kRecordEdge && ry * kRecordEdge + y < e[1]; ++y)
                for (std::int64_t x = 0; x < kRecordEdge && rx * kRecordEdge + x < e[0]; ++x) {
                    const std::size_t cell = std::size_t(x + kRecordEdge * (y + kRecordEdge * z));
                    slab_[std::size_t(rx * kRecordEdge + x + e[0] * (ry * kRecordEdge + y + e[1] * z))] =
                        cellValue(cells + cell * kCellBytes);
                }
        slabHoldsRecords_ = true;
    }

    // The current layer of records is complete: its voxel layers go into level 0.
    void endRecordLayer() {
        const Extent& e = layout_.extent();
        const std::size_t values = std::size_t(e[0] * e[1]);
        for (std::int64_t z = 0; z < layersOfRecordLayer(); ++z)
            addLayer(0, slabHoldsRecords_ ? Layer(slab_.begin() + std::ptrdiff_t(z * std::int64_t(values)),
                                                  slab_.begin() + std::ptrdiff_t((z + 1) * std::int64_t(values)))
                                          : Layer());
        if (slabHoldsRecords_) std::fill(slab_.begin(), slab_.end(), 0.0f);
        slabHoldsRecords_ = false;
        ++recordLayer_;
    }

    std::int64_t recordLayer() const { return recordLayer_; }

    // After the last layer of records: an odd last layer makes its coarser
    // layer alone, and each brick's range below takes in its children's.
    std::vector<std::vector<BrickRanges>>& finish() {
        for (int level = 0; level + 1 < layout_.levelCount(); ++level) {
            Pending& pending = levels_[std::size_t(level)];
            if (pending.holds) halve(level, pending.held, pending.held);
            pending.holds = false;
        }
        for (int level = 1; level < layout_.levelCount(); ++level)
            for (const BrickKey& key : bricksOf(level)) {
                BrickRanges& r = rangesOf(key);
                for (const BrickKey& child : layout_.children(key)) r.below.include(rangesOf(child).below);
            }
        return ranges_;
    }

private:
    struct Pending {
        Layer held;          // the first of a pair, while holds
        bool holds = false;
        std::int64_t done = 0;  // layers of the level made so far
    };

    std::int64_t layersOfRecordLayer() const {
        return std::min(kRecordEdge, layout_.extent()[2] - recordLayer_ * kRecordEdge);
    }

    std::vector<BrickKey> bricksOf(int level) const {
        std::vector<BrickKey> keys;
        const Extent grid = layout_.brickGrid(level);
        for (std::int64_t z = 0; z < grid[2]; ++z)
            for (std::int64_t y = 0; y < grid[1]; ++y)
                for (std::int64_t x = 0; x < grid[0]; ++x) keys.push_back({level, x, y, z});
        return keys;
    }

    BrickRanges& rangesOf(const BrickKey& key) {
        const Extent grid = layout_.brickGrid(key.level);
        return ranges_[std::size_t(key.level)][std::size_t(key.x + grid[0] * (key.y + grid[1] * key.z))];
    }

    void addLayer(int level, Layer layer) {
        Pending& pending = levels_[std::size_t(level)];
        widenRanges(level, pending.done, layer);
        if (level > 0 && !layer.empty())
            output_.writeAt(parts_.levels[std::size_t(level)] + std::uint64_t(pending.done) * layer.size() * sizeof(float),
                            layer.data(), layer.size() * sizeof(float));
        ++pending.done;
        if (level + 1 == layout_.levelCount()) return;
        if (!pending.holds) {
            pending.held = std::move(layer);
            pending.holds = true;
            return;
        }
        pending.holds = false;
        halve(level, pending.held, layer);
    }

    // Two layers of a level (the same one twice for an odd last layer) make
    // one of the next.
    void halve(int level, const Layer& first, const Layer& second) {
        if (first.empty() && second.empty()) return addLayer(level + 1, Layer());
        const Extent& e = layout_.levelExtent(level);
        const Extent& coarse = layout_.levelExtent(level + 1);
        const std::size_t values = std::size_t(e[0] * e[1]);
        std::vector<float> two(2 * values, 0.0f);
        if (!first.empty()) std::copy(first.begin(), first.end(), two.begin());
        if (!second.empty()) std::copy(second.begin(), second.end(), two.begin() + std::ptrdiff_t(values));
        addLayer(level + 1, halvedLevel(two, {e[0], e[1], 2}, {coarse[0], coarse[1], 1}));
    }

    // Layer z of a level widens the range of every brick whose stored
    // voxels (apron included, clamped into the level) hold part of it.
    void widenRanges(int level, std::int64_t z, const Layer& layer) {
        const Extent& e = layout_.levelExtent(level);
        const Extent grid = layout_.brickGrid(level);
        const std::int64_t edge = layout_.brickEdge();
        // The stored span of brick b is [b * edge - 1, b * edge + edge + 1).
        const auto storedSpan = [edge](std::int64_t brick, std::int64_t size, std::int64_t& low, std::int64_t& high) {
            low = std::max<std::int64_t>(0, brick * edge - 1);
            high = std::min(size, brick * edge + edge + 1);
        };
        const std::int64_t firstZ = z == 0 ? 0 : (z - 1) / edge, lastZ = std::min(grid[2] - 1, (z + 1) / edge);
        const auto widen = [&](std::int64_t bx, std::int64_t by, const ValueRange& r) {
            for (std::int64_t bz = firstZ; bz <= lastZ; ++bz) {
                BrickRanges& ranges = rangesOf({level, bx, by, bz});
                ranges.brick.include(r);
                ranges.below.include(r);
            }
        };
        if (layer.empty()) {
            for (std::int64_t by = 0; by < grid[1]; ++by)
                for (std::int64_t bx = 0; bx < grid[0]; ++bx) widen(bx, by, ValueRange{0.0f, 0.0f});
            return;
        }
        rowRanges_.resize(std::size_t(e[1] * grid[0]));
        for (std::int64_t y = 0; y < e[1]; ++y)
            for (std::int64_t bx = 0; bx < grid[0]; ++bx) {
                std::int64_t low, high;
                storedSpan(bx, e[0], low, high);
                const float* row = layer.data() + y * e[0];
                const auto [least, most] = std::minmax_element(row + low, row + high);
                rowRanges_[std::size_t(y * grid[0] + bx)] = {*least, *most};
            }
        for (std::int64_t by = 0; by < grid[1]; ++by) {
            std::int64_t low, high;
            storedSpan(by, e[1], low, high);
            for (std::int64_t bx = 0; bx < grid[0]; ++bx) {
                ValueRange r = rowRanges_[std::size_t(low * grid[0] + bx)];
                for (std::int64_t y = low + 1; y < high; ++y) r.include(rowRanges_[std::size_t(y * grid[0] + bx)]);
                widen(bx, by, r);
            }
        }
    }

    const BrickLayout& layout_;
    const FileParts& parts_;
    IndexOutput& output_;
    std::vector<float> slab_;
    bool slabHoldsRecords_ = false;
    std::int64_t recordLayer_ = 0;
    std::vector<Pending> levels_;
    std::vector<std::vector<BrickRanges>> ranges_;
    std::vector<ValueRange> rowRanges_;
};

// Records read in batches, in the order of the file.
class RecordScan {
public:
    RecordScan(int fd, std::uint64_t records) : fd_(fd), records_(records), buffer_(kBatch * kRecordBytes) {}

    // The next record and its offset; false at the end. Throws when the
    // file cannot be read or ends before the records it held when opened.
    bool next(brickfile::Origin& origin, const unsigned char*& cells, std::uint64_t& offset, const std::string& name) {
        if (next_ == held_) {
            if (read_ == records_) return false;
            fill(name);
        }
        const unsigned char* record = buffer_.data() + next_ * kRecordBytes;
        origin = {brickfile::loadLittleEndian(record), brickfile::loadLittleEndian(record + 4),
                  brickfile::loadLittleEndian(record + 8)};
        cells = record + brickfile::kOriginBytes;
        offset = (read_ - held_ + next_) * kRecordBytes;
        ++next_;
        return true;
    }

private:
    static constexpr std::uint64_t kBatch = 64;

    void fill(const std::string& name) {
        const std::uint64_t count = std::min(kBatch, records_ - read_);
        std::size_t got = 0;
        const bool readable = filesafety::readUpToAt(fd_, buffer_.data(), std::size_t(count * kRecordBytes),
                                                     read_ * kRecordBytes, got);
        if (!readable) throw std::runtime_error("Cannot read brick file: " + name);
        if (got < count * kRecordBytes)
            throw std::runtime_error("Incomplete brick file: " + name + " (it was cut short while it was read)");
        held_ = std::size_t(count);
        next_ = 0;
        read_ += count;
    }

    int fd_;
    std::uint64_t records_;
    std::vector<unsigned char> buffer_;
    std::size_t next_ = 0, held_ = 0;
    std::uint64_t read_ = 0;
};

void requireRoomOnDisk(const std::string& folder, std::uint64_t bytes, const std::string& target) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return;
    const std::uint64_t free = brickvis::multiplyBytes(std::uint64_t(info.f_bavail), std::uint64_t(info.f_frsize));
    if (bytes > free)
        throw std::runtime_error("cannot write the index " + target + ": it needs " +
                                 brickvis::memory_budget::describeBytes(bytes) + " and the disk has " +
                                 brickvis::memory_budget::describeBytes(free) + " free");
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

float cellValue(const unsigned char* cell) {
    const std::uint32_t word = brickfile::loadLittleEndian(cell + kValueInCell);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return std::isfinite(value) ? value : 0.0f;
}

bool readAllAt(int fd, void* bytes, std::size_t count, std::uint64_t at) {
    std::size_t got = 0;
    return filesafety::readUpToAt(fd, bytes, count, at, got) && got == count;
}

bool BrickFileKey::operator==(const BrickFileKey& o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds;
}

BrickFileKey keyOfOpenFile(int fd, const std::string& name) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::runtime_error("Cannot read brick file: " + name);
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec)};
}

std::string indexBesidePair(const std::string& brickFile) { return brickFile + ".index"; }

std::string pairIndexCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/brickvis";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.cache/brickvis";
}

std::string indexInCache(const BrickFileKey& key) {
    char name[160];
    std::snprintf(name, sizeof name, "/%llx-%llx-%llu-%lld.%09lld.pair.index",
                  static_cast<unsigned long long>(key.device), static_cast<unsigned long long>(key.inode),
                  static_cast<unsigned long long>(key.size), static_cast<long long>(key.modifiedSeconds),
                  static_cast<long long>(key.modifiedNanoseconds));
    return pairIndexCacheFolder() + name;
}

void PairIndex::requireMemoryFor(const Extent& extent, int brickEdge, const std::string& brickFile) {
    using brickvis::addBytes;
    using brickvis::multiplyBytes;
    const std::uint64_t records =
        multiplyBytes(multiplyBytes(std::uint64_t(ceilDivide(extent[0], kRecordEdge)),
                                    std::uint64_t(ceilDivide(extent[1], kRecordEdge))),
                      std::uint64_t(ceilDivide(extent[2], kRecordEdge)));
    int levels = 1;
    for (std::int64_t longest = std::max({extent[0], extent[1], extent[2]}); longest > brickEdge; longest = (longest + 1) / 2)
        ++levels;
    // The offsets; the slab of a layer of records, a layer held and one made
    // per level (none larger than level 0's); the ranges, two for each brick
    // of every level, fewer bricks than records.
    const std::uint64_t layer = multiplyBytes(std::uint64_t(extent[0]) * std::uint64_t(extent[1]), sizeof(float));
    const std::uint64_t bytes =
        addBytes(addBytes(multiplyBytes(records, sizeof(std::int64_t)),
                          multiplyBytes(layer, std::uint64_t(kRecordEdge + 3 * levels))),
                 multiplyBytes(records, 2 * sizeof(BrickRanges)));
    brickvis::requireMemory(bytes, "the index of " + brickFile);
}

std::uint64_t PairIndex::fileBytes(const BrickLayout& layout) { return partsOf(layout).end; }

PairIndex::PairIndex(const std::string& brickFile, const filesafety::Descriptor& bricks, const BrickLayout& layout)
    : layout_(layout), records_(recordGridOf(layout.extent())) {
    const BrickFileKey key = keyOfOpenFile(bricks.get(), brickFile);
    const std::string beside = indexBesidePair(brickFile), cached = indexInCache(key);
    if (load(beside, key) || load(cached, key)) return;
    build(brickFile, bricks, key);
}

bool PairIndex::load(const std::string& path, const BrickFileKey& key) {
    filesafety::Descriptor file;
    if (filesafety::openRegularFile(path, file) != filesafety::OpenOutcome::Open) return false;
    const FileParts parts = partsOf(layout_);
    FileHeader header{};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || std::uint64_t(info.st_size) != parts.end) return false;
    if (!readAllAt(file.get(), &header, sizeof header, 0)) return false;
    const Extent& extent = layout_.extent();
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion ||
        header.brickEdge != std::uint32_t(layout_.brickEdge()) || !(header.key == key) ||
        header.levels != std::uint32_t(layout_.levelCount()) || header.extent[0] != extent[0] ||
        header.extent[1] != extent[1] || header.extent[2] != extent[2])
        return false;
    std::vector<std::int64_t> offsets(std::size_t(countOf(records_)));
    if (!readAllAt(file.get(), offsets.data(), offsets.size() * sizeof(std::int64_t), parts.offsets)) return false;
    std::vector<std::vector<BrickRanges>> ranges(std::size_t(layout_.levelCount()));
    std::uint64_t at = parts.ranges;
    for (int level = 0; level < layout_.levelCount(); ++level) {
        auto& r = ranges[std::size_t(level)];
        r.resize(std::size_t(layout_.brickCount(level)));
        if (!readAllAt(file.get(), r.data(), r.size() * sizeof(BrickRanges), at)) return false;
        at += r.size() * sizeof(BrickRanges);
    }
    const std::uint64_t expected = header.checksum;
    header.checksum = 0;
    std::uint64_t sum = fnv1a(kFnvStart, &header, sizeof header);
    sum = fnv1a(sum, offsets.data(), offsets.size() * sizeof(std::int64_t));
    for (const auto& r : ranges) sum = fnv1a(sum, r.data(), r.size() * sizeof(BrickRanges));
    if (sum != expected) return false;
    for (std::int64_t offset : offsets)
        if (offset != -1 && (offset < 0 || std::uint64_t(offset) % kRecordBytes != 0 ||
                             std::uint64_t(offset) + kRecordBytes > key.size))
            return false;
    for (const auto& level : ranges)
        for (const BrickRanges& r : level)
            for (const ValueRange& v : {r.brick, r.below})
                if (!(std::isfinite(v.low) && std::isfinite(v.high) && v.low <= v.high)) return false;
    file_ = std::move(file);
    offsets_ = std::move(offsets);
    ranges_ = std::move(ranges);
    levelStarts_ = parts.levels;
    path_ = path;
    return true;
}

void PairIndex::build(const std::string& brickFile, const filesafety::Descriptor& bricks, const BrickFileKey& key) {
    const FileParts parts = partsOf(layout_);
    const std::uint64_t recordPositions = countOf(records_);
    // Beside the pair where its folder takes the file, else in the cache folder.
    std::string target = indexBesidePair(brickFile), whyNot;
    auto output = std::make_unique<IndexOutput>(target);
    if (!output->open(whyNot)) {
        const std::string besideWhyNot = whyNot;
        target = indexInCache(key);
        makeFolders(pairIndexCacheFolder());
        output = std::make_unique<IndexOutput>(target);
        if (!output->open(whyNot))
            throw std::runtime_error("cannot write the index of " + brickFile + " beside it (" + besideWhyNot +
                                     ") nor as " + target + " (" + whyNot + ")");
    }
    requireRoomOnDisk(folderOf(target), parts.end, target);
    output->reserve(parts.end);

    std::vector<std::int64_t> offsets(std::size_t(recordPositions), -1);
    auto pyramid = std::make_unique<PyramidBuilder>(layout_, parts, *output);
    const Extent& extent = layout_.extent();
    const auto positionOf = [this](const brickfile::Origin& o) {
        return std::size_t(std::int64_t(o.x / kRecordEdge) +
                           records_[0] * (std::int64_t(o.y / kRecordEdge) + records_[1] * std::int64_t(o.z / kRecordEdge)));
    };
    const auto inside = [&extent](const brickfile::Origin& o) {
        return std::int64_t(o.x) < extent[0] && std::int64_t(o.y) < extent[1] && std::int64_t(o.z) < extent[2];
    };
    // One pass: while the records come layer by layer, the levels are made
    // from them as they are read.
    bool inLayerOrder = true;
    RecordScan scan(bricks.get(), key.size / kRecordBytes);
    brickfile::Origin origin;
    const unsigned char* cells = nullptr;
    std::uint64_t offset = 0;
    while (scan.next(origin, cells, offset, brickFile)) {
        if (!inside(origin)) continue;
        offsets[positionOf(origin)] = std::int64_t(offset);
        if (!inLayerOrder) continue;
        const std::int64_t layer = origin.z / kRecordEdge;
        if (layer < pyramid->recordLayer()) {
            inLayerOrder = false;
            continue;
        }
        while (pyramid->recordLayer() < layer) pyramid->endRecordLayer();
        pyramid->addRecord(origin.x / kRecordEdge, origin.y / kRecordEdge, cells);
    }
    if (!inLayerOrder) {
        // Records out of their layers' order: the levels are made again,
        // layer by layer, through the offsets.
        output->reserve(0);
        output->reserve(parts.end);
        pyramid = std::make_unique<PyramidBuilder>(layout_, parts, *output);
        std::vector<unsigned char> record(kCellsBytes);
        for (std::int64_t z = 0; z < records_[2]; ++z) {
            for (std::int64_t y = 0; y < records_[1]; ++y)
                for (std::int64_t x = 0; x < records_[0]; ++x) {
                    const std::int64_t at = offsets[std::size_t(x + records_[0] * (y + records_[1] * z))];
                    if (at < 0) continue;
                    if (!readAllAt(bricks.get(), record.data(), kCellsBytes, std::uint64_t(at) + brickfile::kOriginBytes))
                        throw std::runtime_error("Cannot read brick file: " + brickFile);
                    pyramid->addRecord(x, y, record.data());
                }
            pyramid->endRecordLayer();
        }
    }
    while (pyramid->recordLayer() < records_[2]) pyramid->endRecordLayer();
    std::vector<std::vector<BrickRanges>>& ranges = pyramid->finish();

    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.brickEdge = std::uint32_t(layout_.brickEdge());
    header.key = key;
    for (int a = 0; a < 3; ++a) header.extent[a] = extent[a];
    header.levels = std::uint32_t(layout_.levelCount());
    std::uint64_t sum = fnv1a(kFnvStart, &header, sizeof header);
    sum = fnv1a(sum, offsets.data(), offsets.size() * sizeof(std::int64_t));
    for (const auto& r : ranges) sum = fnv1a(sum, r.data(), r.size() * sizeof(BrickRanges));
    header.checksum = sum;
    output->writeAt(parts.offsets, offsets.data(), offsets.size() * sizeof(std::int64_t));
    std::uint64_t at = parts.ranges;
    for (const auto& r : ranges) {
        output->writeAt(at, r.data(), r.size() * sizeof(BrickRanges));
        at += r.size() * sizeof(BrickRanges);
    }
    output->writeAt(0, &header, sizeof header);
    output->commit();
    if (!load(target, key)) throw std::runtime_error("cannot read the index " + target + " just written");
    built_ = true;
}

std::int64_t PairIndex::recordOffset(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return offsets_[std::size_t(x + records_[0] * (y + records_[1] * z))];
}

const BrickRanges& PairIndex::ranges(const BrickKey& key) const {
    const Extent grid = layout_.brickGrid(key.level);
    return ranges_[std::size_t(key.level)][std::size_t(key.x + grid[0] * (key.y + grid[1] * key.z))];
}

void PairIndex::readLevelBox(int level, const VoxelBox& box, float* out) const {
    const Extent& e = layout_.levelExtent(level);
    const std::size_t row = std::size_t(box.size(0));
    for (std::int64_t z = box.low[2]; z < box.high[2]; ++z)
        for (std::int64_t y = box.low[1]; y < box.high[1]; ++y, out += row) {
            const std::uint64_t at =
                levelStarts_[std::size_t(level)] + std::uint64_t(box.low[0] + e[0] * (y + e[1] * z)) * sizeof(float);
            if (!readAllAt(file_.get(), out, row * sizeof(float), at))
                throw std::runtime_error("cannot read the index " + path_);
        }
}

}  // namespace paging
