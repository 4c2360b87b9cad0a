/*
 * Copies boxes of voxels out of a chunked array on disk, with chunks in files of their own or
 * packed in shards, and loads metadata files up to a size limit. ZarrArray::read checks the
 * region, asks for memory, then runs one task for each chunk the region touches. A task has the
 * ChunkSource made for that read decode its chunk, and copies the overlap run by run, or writes
 * the fill value where nothing is stored. Tasks on several threads share the ChunkSource's shard
 * indexes, behind a mutex and a once_flag for each shard. An absent file is an answer; other
 * failures to read throw StoreError.
 */
#include "store/ZarrArray.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "filesafety/Descriptor.h"
#include "store/Codecs.h"
#include "store/Json.h"
#include "store/ShardIndex.h"
#include "store/StoreError.h"
#include "volume/MemoryBudget.h"
#include "voxels/Parallel.h"

namespace store {

namespace {

using filesafety::Descriptor;

[[noreturn]] void fail(const std::string& where, const std::string& why) { throw StoreError(where + ": " + why); }

// A file of the store opened for reading; closed (false) when it is not there.
struct OpenFile {
    Descriptor fd;
    std::uint64_t size = 0;
};

// Leaves fd empty only when the file or a folder on its path is absent, so that callers can take a
// chunk as not stored. Other errors throw, or an unreadable chunk would pass for fill values.
// O_NOFOLLOW makes a symbolic link as the last part of the path such an error.
OpenFile openStoreFile(const std::string& path) {
    OpenFile file;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.fd) {
        if (errno == ENOENT || errno == ENOTDIR) return file;
        fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    struct stat info {};
    // Asked of the open descriptor, not of the path, so that the type and size are those of the
    // very file read later.
    if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) fail(path, "is not a regular file");
    file.size = std::uint64_t(info.st_size);
    return file;
}

void readAt(const OpenFile& file, std::uint64_t offset, std::size_t size, unsigned char* out,
            const std::string& where) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked or be interrupted by a signal, so it repeats until
    // size bytes are in. A return of 0 means that the file ends before the range does.
    while (done < size) {
        const ssize_t got = ::pread(file.fd.get(), out + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail(where, got == 0 ? "ends early" : std::string("cannot be read (") + std::strerror(errno) + ")");
        done += std::size_t(got);
    }
}

std::uint64_t product(const std::vector<std::uint64_t>& extents) {
    std::uint64_t n = 1;
    for (const std::uint64_t e : extents) n *= e;
    return n;
}

// Row-major position of index in a grid of counts.
std::uint64_t linearIndex(const std::vector<std::uint64_t>& index, const std::vector<std::uint64_t>& counts) {
    std::uint64_t linear = 0;
    // For example, index (1, 2, 3) in counts (4, 5, 6) gives (1 * 5 + 2) * 6 + 3 = 45.
    for (std::size_t i = 0; i < index.size(); ++i) linear = linear * counts[i] + index[i];
    return linear;
}

// The inverse of linearIndex: 45 in counts (4, 5, 6) gives 45 % 6 = 3, then 7 % 5 = 2, then 1, so
// (1, 2, 3).
std::vector<std::uint64_t> gridIndexOf(std::uint64_t linear, const std::vector<std::uint64_t>& counts) {
    std::vector<std::uint64_t> index(counts.size());
    for (std::size_t i = counts.size(); i-- > 0;) {
        index[i] = linear % counts[i];
        linear /= counts[i];
    }
    return index;
}

// Calls copy(from, to, count) for each run of the last dimension of the
// box [start, start + extent), with from an element offset in a row-major
// grid of fromShape taken at fromOrigin and to one in a grid of toShape at
// toOrigin.
template <typename Copy>
void forEachRun(const std::vector<std::uint64_t>& start, const std::vector<std::uint64_t>& extent,
                const std::vector<std::uint64_t>& fromOrigin, const std::vector<std::uint64_t>& fromShape,
                const std::vector<std::uint64_t>& toOrigin, const std::vector<std::uint64_t>& toShape, Copy copy) {
    // Needs at least one dimension and no extent of 0, since a run is copied before any bound is
    // tested; read returns early for an empty region.
    const std::size_t n = start.size();
    std::vector<std::uint64_t> at(n, 0);  // position inside the box, last dimension left at 0
    for (;;) {
        std::uint64_t from = 0, to = 0;
        for (std::size_t i = 0; i < n; ++i) {
            from = from * fromShape[i] + (start[i] + at[i] - fromOrigin[i]);
            to = to * toShape[i] + (start[i] + at[i] - toOrigin[i]);
        }
        copy(from, to, extent[n - 1]);
        std::size_t d = n - 1;
        // Counts up like an odometer over the dimensions before the last: one that reaches its
        // extent goes back to 0 and carries to the one before. When all of them wrap, the final
        // test of d-- leaves d at size_t(-1), which ends the walk. A box of extent (2, 3, 8) thus
        // gives 6 runs of 8.
        while (d-- > 0) {
            if (++at[d] < extent[d]) break;
            at[d] = 0;
        }
        if (d == std::size_t(-1)) return;
    }
}

// A shard's index, read once per read for the chunks of it the read takes.
// The shard is opened again for each chunk, so that a read of many shards
// holds no more files open than it has threads.
struct ShardIndexRead {
    // Stays unset when reading the index throws, so a later chunk of the same shard tries again.
    std::once_flag read;
    bool stored = false;
    std::uint64_t size = 0;
    std::vector<ShardEntry> entries;
};

// Finds and decodes single chunks for one read, from several threads at once. It keeps references
// to the folder and metadata, so it must not outlive the ZarrArray it was made from.
class ChunkSource {
public:
    ChunkSource(const std::string& folder, const ArrayMetadata& array) : folder_(folder), array_(array) {}

    // Decodes the chunk at index into chunk (chunkBytes bytes); false when
    // it is not stored.
    bool read(const std::vector<std::uint64_t>& index, unsigned char* chunk) {
        return array_.sharding ? readFromShard(index, chunk) : readFile(index, chunk);
    }

private:
    std::string path(const std::vector<std::uint64_t>& gridIndex) const {
        return folder_ + "/" + chunkKey(array_, gridIndex);
    }

    void decode(const unsigned char* stored, std::size_t size, unsigned char* chunk, const std::string& where) const {
        decodeChunk(array_.chunkCoding(), stored, size, chunk, std::size_t(array_.chunkBytes()), where);
    }

    // Called before the buffer for the stored bytes is allocated, so that a size taken from the
    // disk cannot ask for more than the memory read has accounted for.
    void checkStoredSize(std::uint64_t size, const std::string& where) const {
        if (size > maxEncodedBytes(array_.chunkBytes()))
            fail(where, "its " + std::to_string(size) + " bytes are more than any encoding of a chunk of " +
                            std::to_string(array_.chunkBytes()) + " bytes");
    }

    bool readFile(const std::vector<std::uint64_t>& index, unsigned char* chunk) const {
        const std::string where = path(index);
        const OpenFile file = openStoreFile(where);
        if (!file.fd) return false;
        checkStoredSize(file.size, where);
        Bytes stored(file.size);
        readAt(file, 0, stored.size(), stored.data(), where);
        decode(stored.data(), stored.size(), chunk, where);
        return true;
    }

    // The mutex covers only the lookup of the slot; the file is read outside it, so that threads
    // wait only for an index of the same shard. The reference returned stays valid because no slot
    // is removed while the ChunkSource lives.
    const ShardIndexRead& shardIndex(const std::vector<std::uint64_t>& shard) {
        std::shared_ptr<ShardIndexRead> found;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            std::shared_ptr<ShardIndexRead>& slot = shards_[shard];
            if (!slot) slot = std::make_shared<ShardIndexRead>();
            found = slot;
        }
        std::call_once(found->read, [&] { readShardIndex(shard, *found); });
        return *found;
    }

    void readShardIndex(const std::vector<std::uint64_t>& shard, ShardIndexRead& index) const {
        const std::string where = path(shard);
        const OpenFile file = openStoreFile(where);
        if (!file.fd) return;
        const Sharding& s = *array_.sharding;
        const ShardIndexCoding coding{s.indexBigEndian, s.indexChecksum, s.indexAtStart};
        const std::size_t chunks = std::size_t(product(s.chunksPerShard(array_.gridShape)));
        const std::size_t bytes = shardIndexBytes(chunks, coding);
        // Also keeps file.size - bytes below from wrapping round when the index lies at the end.
        if (file.size < bytes) fail(where, "too short for its index of " + std::to_string(chunks) + " chunks");
        Bytes stored(bytes);
        readAt(file, s.indexAtStart ? 0 : file.size - bytes, bytes, stored.data(), where);
        index.entries = decodeShardIndex(stored.data(), bytes, chunks, coding, file.size, where);
        index.size = file.size;
        // Set last, once the entries are decoded; it stays false for a shard whose file is absent,
        // and its chunks then read as not stored.
        index.stored = true;
    }

    bool readFromShard(const std::vector<std::uint64_t>& chunkIndex, unsigned char* chunk) {
        const std::vector<std::uint64_t> perShard = array_.sharding->chunksPerShard(array_.gridShape);
        std::vector<std::uint64_t> shard(chunkIndex.size()), inner(chunkIndex.size());
        for (std::size_t i = 0; i < chunkIndex.size(); ++i) {
            // With 4 chunks per shard along a dimension, chunk 10 lies in shard 10 / 4 = 2, at
            // place 10 % 4 = 2 inside it.
            shard[i] = chunkIndex[i] / perShard[i];
            inner[i] = chunkIndex[i] % perShard[i];
        }
        const ShardIndexRead& index = shardIndex(shard);
        if (!index.stored) return false;
        const ShardEntry& entry = index.entries[std::size_t(linearIndex(inner, perShard))];
        if (entry.missing()) return false;
        const std::string where = path(shard) + " (chunk " + listText(inner) + ")";
        checkStoredSize(entry.size, where);
        const OpenFile file = openStoreFile(path(shard));
        // The entry's offset and size were checked against the size the shard had when its index
        // was read, so a shard now gone or of another size is refused.
        if (!file.fd || file.size != index.size) fail(where, "changed while it was read");
        Bytes stored(entry.size);
        readAt(file, entry.offset, stored.size(), stored.data(), where);
        decode(stored.data(), stored.size(), chunk, where);
        return true;
    }

    const std::string& folder_;
    const ArrayMetadata& array_;
    std::mutex lock_;
    std::map<std::vector<std::uint64_t>, std::shared_ptr<ShardIndexRead>> shards_;
};

}  // namespace

ZarrArray::ZarrArray(std::string folder, ArrayMetadata metadata)
    : folder_(std::move(folder)), metadata_(std::move(metadata)) {}

void ZarrArray::read(const std::vector<std::uint64_t>& offset, const std::vector<std::uint64_t>& size, void* out,
                     bool inParallel) const {
    const std::size_t n = metadata_.dimensions();
    if (offset.size() != n || size.size() != n) throw std::invalid_argument("a region of another dimension count");
    // The offset is tested first, so that shape - offset cannot wrap; testing offset + size
    // instead could overflow and let a region outside through.
    for (std::size_t i = 0; i < n; ++i)
        if (offset[i] > metadata_.shape[i] || size[i] > metadata_.shape[i] - offset[i])
            throw std::invalid_argument("a region outside the array");
    // Must come before the chunk span is worked out, where offset + size - 1 would wrap for an
    // offset and size of 0.
    if (product(size) == 0) return;
    const std::vector<std::uint64_t>& chunkShape = metadata_.chunkShape();
    std::vector<std::uint64_t> firstChunk(n), chunkSpan(n);
    for (std::size_t i = 0; i < n; ++i) {
        firstChunk[i] = offset[i] / chunkShape[i];
        // The last voxel's chunk less the first's, plus one: offset 60 and size 10 with chunks of
        // 64 give 69 / 64 - 60 / 64 + 1 = 2 chunks.
        chunkSpan[i] = (offset[i] + size[i] - 1) / chunkShape[i] - firstChunk[i] + 1;
    }
    const std::size_t voxelBytes = dataTypeBytes(metadata_.type);
    const std::size_t chunkBytes = std::size_t(metadata_.chunkBytes());
    const std::uint64_t chunks = product(chunkSpan);
    // Each thread holds a decoded chunk and its stored bytes...
    const std::uint64_t threads = inParallel ? std::min<std::uint64_t>(chunks, parallelThreads()) : 1;
    // ... and a read of shards holds the index of each shard it touches.
    std::uint64_t indexBytes = 0;
    if (metadata_.sharding) {
        std::uint64_t shards = 1;
        for (std::size_t i = 0; i < n; ++i)
            shards = brickvis::multiplyBytes(shards, (offset[i] + size[i] - 1) / metadata_.gridShape[i] -
                                                         offset[i] / metadata_.gridShape[i] + 1);
        const Sharding& s = *metadata_.sharding;
        // An upper bound, at 16 bytes for each chunk's offset and size: shards that are not stored
        // are counted too, though they load no index.
        indexBytes = brickvis::multiplyBytes(shards, 16 * product(s.chunksPerShard(metadata_.gridShape)));
    }
    brickvis::requireMemory(brickvis::addBytes(brickvis::multiplyBytes(threads, chunkBytes + maxEncodedBytes(chunkBytes)),
                                               indexBytes),
                            "reading " + folder_);
    ChunkSource source(folder_, metadata_);
    unsigned char* const target = static_cast<unsigned char*>(out);
    // Tasks need no lock on target, as the chunks do not overlap and each task writes only its own
    // chunk's share of the region.
    const auto readChunk = [&](std::size_t item) {
        std::vector<std::uint64_t> index = gridIndexOf(item, chunkSpan);
        std::vector<std::uint64_t> chunkOrigin(n), start(n), extent(n);
        for (std::size_t i = 0; i < n; ++i) {
            index[i] += firstChunk[i];
            chunkOrigin[i] = index[i] * chunkShape[i];
            // The overlap of chunk and region, in array coordinates. For offset 60, size 10 and
            // chunks of 64, chunk 0 gives start 60 and extent 64 - 60 = 4, and chunk 1 gives start
            // 64 and extent 70 - 64 = 6.
            start[i] = std::max(offset[i], chunkOrigin[i]);
            extent[i] = std::min(offset[i] + size[i], chunkOrigin[i] + chunkShape[i]) - start[i];
        }
        // A whole chunk even where the array's edge cuts it, since decoding fills chunkBytes
        // bytes; extent keeps the part past the edge from being copied.
        Bytes chunk(chunkBytes);
        if (source.read(index, chunk.data())) {
            forEachRun(start, extent, chunkOrigin, chunkShape, offset, size,
                       [&](std::uint64_t from, std::uint64_t to, std::uint64_t count) {
                           std::memcpy(target + to * voxelBytes, chunk.data() + from * voxelBytes, count * voxelBytes);
                       });
        } else {
            forEachRun(start, extent, chunkOrigin, chunkShape, offset, size,
                       [&](std::uint64_t, std::uint64_t to, std::uint64_t count) {
                           for (std::uint64_t k = 0; k < count; ++k)
                               std::memcpy(target + (to + k) * voxelBytes, metadata_.fillValue.data(), voxelBytes);
                       });
        }
    };
    if (inParallel) {
        forEachInParallel(std::size_t(chunks), readChunk);
        return;
    }
    for (std::size_t item = 0; item < chunks; ++item) readChunk(item);
}

// Returns false and leaves text as it was when the file is absent. The size limit is tested before
// text grows to the file's size.
bool readMetadataFile(const std::string& path, std::string& text) {
    const OpenFile file = openStoreFile(path);
    if (!file.fd) return false;
    if (file.size > kMaxJsonBytes) fail(path, "more than " + std::to_string(kMaxJsonBytes >> 20) + " MiB of metadata");
    text.assign(std::size_t(file.size), '\0');
    readAt(file, 0, text.size(), reinterpret_cast<unsigned char*>(text.data()), path);
    return true;
}

}  // namespace store
