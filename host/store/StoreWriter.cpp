/*
 * Cuts an image, handed over as slabs of layers in t, c, z order, into the encoded chunk or shard
 * files of a multi-resolution Zarr store. Each level gathers layers into a band one row of files
 * deep. A full band goes to a work queue, whose threads encode and write its files, and is also
 * halved and appended to the next level, so one slab can ripple through the whole pyramid.
 * Finishing waits for the queue, then either writes the metadata and swaps the store into place
 * or, for a part in another writer's folder, syncs that part's files.
 */
#include "store/StoreWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "filesafety/Descriptor.h"
#include "store/ChunkRanges.h"
#include "store/Codecs.h"
#include "store/Pyramid.h"
#include "store/ShardIndex.h"
#include "store/StoreError.h"
#include "store/StoreReplacement.h"
#include "store/WorkQueue.h"
#include "volume/MemoryBudget.h"
#include "voxels/Parallel.h"

namespace store {

namespace {

// Places of the axes in an Extents and in kRoleLetters, which must keep the same order. Code for
// z, y and x adds 0 to 2 to kZ and indexes three-element arrays with the same number, so these
// three must stay adjacent and last.
constexpr std::size_t kT = 0, kC = 1, kZ = 2, kY = 3, kX = 4;
constexpr char kRoleLetters[] = "tczyx";

bool hasRole(const std::string& axes, std::size_t role) { return axes.find(kRoleLetters[role]) != std::string::npos; }

// Throws std::invalid_argument for an image or options that cannot be written. The planning code
// relies on it: it divides by chunk extents without looking for zeros again.
void checkImage(const StoreImage& image, const StoreOptions& options) {
    const auto refuse = [](const std::string& why) { throw std::invalid_argument(why); };
    std::size_t next = 0;
    for (const char letter : image.axes) {
        // Searching on from the last letter found settles order and repeats together: in "zyx" the
        // letters are found at 2, 3 and 4, while in "yzx" the z is looked for from 4 on and not
        // found.
        const std::size_t at = std::string(kRoleLetters).find(letter, next);
        if (at == std::string::npos) refuse("axes \"" + image.axes + "\" are not letters of \"tczyx\" in that order");
        next = at + 1;
    }
    if (!hasRole(image.axes, kY) || !hasRole(image.axes, kX)) refuse("an image needs axes y and x");
    for (std::size_t role = 0; role < kRoles; ++role) {
        if (image.shape[role] == 0) refuse("an image of no voxels");
        // storeDimensions drops an absent axis from the metadata, so a longer extent along it
        // would have no place in the array's shape.
        if (!hasRole(image.axes, role) && image.shape[role] != 1)
            refuse(std::string("an image without axis ") + kRoleLetters[role] + " is one voxel along it");
        // The scale is tested as !(scale > 0) so that NaN, which compares false with everything,
        // is refused along with zero and negative scales.
        if (!(image.scale[role] > 0) || !std::isfinite(image.scale[role]) || !std::isfinite(image.translation[role]))
            refuse("scales are positive and translations finite");
    }
    if (image.type == DataType::F16) refuse("stores are not written with 16-bit floats");
    if (options.zarrFormat != 2 && options.zarrFormat != 3) refuse("stores are Zarr v2 or v3");
    // One nonzero extent asks for shards, and the loop below then demands all three. Past this
    // check, shardChunks[0] > 0 alone tells whether the store is sharded, and later code tests
    // only that.
    const bool sharded = options.shardChunks != std::array<std::uint64_t, 3>{0, 0, 0};
    if (sharded && options.zarrFormat != 3) refuse("shards are for Zarr v3 stores");
    for (int i = 0; i < 3; ++i) {
        if (options.chunks[i] == 0 || (sharded && options.shardChunks[i] == 0)) refuse("chunks and shards of no voxels");
        if (options.chunks[i] > (std::uint64_t(1) << 32) || options.shardChunks[i] > (std::uint64_t(1) << 20))
            refuse("chunks or shards too large");
    }
    if (options.chunks[0] * options.chunks[1] * options.chunks[2] * dataTypeBytes(image.type) > kMaxChunkBytes)
        refuse("chunks larger than " + std::to_string(kMaxChunkBytes >> 20) + " MiB");
    if (options.compression.codec == StoreCompression::Codec::Zlib && options.zarrFormat != 2)
        refuse("zlib is for Zarr v2 stores (v3 has gzip)");
    if (options.separator != '/' && options.separator != '.') refuse("chunk keys are separated by '/' or '.'");
}

// Gives the codecs a chunk's bytes pass through: none for uncompressed stores, otherwise exactly
// one. Only Blosc is told the voxel size, because its shuffle regroups the bytes of elements of
// that size.
std::vector<ByteCodec> codecsOf(const StoreCompression& compression, DataType type) {
    ByteCodec codec;
    codec.level = compression.level;
    switch (compression.codec) {
        case StoreCompression::Codec::None: return {};
        case StoreCompression::Codec::Blosc:
            codec.kind = ByteCodecKind::Blosc;
            codec.bloscCompressor = compression.bloscCompressor;
            codec.shuffle = compression.shuffle;
            codec.typesize = dataTypeBytes(type);
            break;
        case StoreCompression::Codec::Zstd: codec.kind = ByteCodecKind::Zstd; break;
        case StoreCompression::Codec::Gzip: codec.kind = ByteCodecKind::Gzip; break;
        case StoreCompression::Codec::Zlib: codec.kind = ByteCodecKind::Zlib; break;
    }
    return {codec};
}

// One level as it is written: its extents along t, c, z, y, x, the chunks and
// the files (shards or chunks) it is cut in, and its array's metadata.
struct LevelPlan {
    // All three are in voxels. file is a whole multiple of chunk and equals it without shards;
    // both are 1 along t and c, so no file mixes time points or channels. Along z, y and x a file
    // may reach past shape.
    Extents shape{};
    Extents chunk{};
    Extents file{};
    // planLevel puts only the given name here; the constructor of StoreWriting prefixes the
    // store's folder once that is known. Paths built from it are right only after that.
    std::string folder;
    ArrayMetadata array;

    std::uint64_t layerVoxels() const { return shape[kY] * shape[kX]; }
    // Layers of the band of files being filled.
    std::uint64_t bandDepth() const { return file[kZ]; }
    // Rounds up, so a file that is only partly inside the level counts: 100 voxels in files of 64
    // make 2 files.
    std::uint64_t filesAlong(std::size_t role) const { return (shape[role] + file[role] - 1) / file[role]; }
};

// Keeps only the axes the image has, in store order: with axes "zyx", the extents {1, 1, 50, 200,
// 300} become {50, 200, 300}. Shapes and file indexes both go through it, so their dimensions
// agree.
std::vector<std::uint64_t> storeDimensions(const std::string& axes, const Extents& extents) {
    std::vector<std::uint64_t> dims;
    for (std::size_t role = 0; role < kRoles; ++role)
        if (hasRole(axes, role)) dims.push_back(extents[role]);
    return dims;
}

// Lays out one level of the pyramid. It touches no disk, which lets partAlignment call it for its
// band depth alone.
LevelPlan planLevel(const StoreImage& image, const StoreOptions& options, const PyramidLevel& level,
                    const std::string& folder) {
    LevelPlan plan;
    plan.folder = folder;
    plan.shape = {image.shape[kT], image.shape[kC], level.shape[0], level.shape[1], level.shape[2]};
    plan.chunk = {1, 1, 1, 1, 1};
    plan.file = plan.chunk;
    const bool sharded = options.shardChunks[0] > 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint64_t extent = plan.shape[kZ + i];
        // Chunks shrink to a level smaller than they are, and shards to the chunks the level
        // needs. For 100 voxels, chunks of 64 and shards of 4 chunks, the level has 2 chunks and
        // the file spans 128 voxels. For 30 voxels the chunk and the file are both 30.
        plan.chunk[kZ + i] = std::min(options.chunks[i], extent);
        const std::uint64_t chunks = (extent + plan.chunk[kZ + i] - 1) / plan.chunk[kZ + i];
        plan.file[kZ + i] = plan.chunk[kZ + i] * (sharded ? std::min(options.shardChunks[i], chunks) : 1);
    }
    ArrayMetadata& a = plan.array;
    a.zarrFormat = options.zarrFormat;
    a.type = image.type;
    a.shape = storeDimensions(image.axes, plan.shape);
    // The array's grid is one of files. With shards its cells are the shards, and the extents of
    // the chunks inside them go into the sharding codec below.
    a.gridShape = storeDimensions(image.axes, plan.file);
    const ChunkCoding coding{image.type, options.bigEndian, codecsOf(options.compression, image.type)};
    if (sharded) {
        Sharding s;
        s.chunkShape = storeDimensions(image.axes, plan.chunk);
        s.inner = coding;
        s.indexAtStart = options.shardIndexAtStart;
        a.sharding = s;
    }
    a.coding = coding;
    a.v2Keys = options.zarrFormat == 2;
    // The separator option counts for Zarr v2 only; v3 keys get '/' whatever the option says.
    a.separator = options.zarrFormat == 2 ? options.separator : '/';
    if (options.zarrFormat == 3)
        for (const char letter : image.axes) a.dimensionNames.push_back(std::string(1, letter));
    return plan;
}

// Widens [low, high] by the finite values among count voxels, or by every
// value but NaN when infinities count. Integers are compared in their own
// type, which the compiler turns into vector code.
void widenRange(DataType type, const unsigned char* voxels, std::size_t count, double& low, double& high,
                bool infinitiesCount = false) {
    // Without this, no integers at all would still widen the range, by the starting values of
    // least and most: 255 and 0 for 8-bit unsigned voxels.
    if (count == 0) return;
    withWritableType(type, [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_integral_v<T>) {
            T least = std::numeric_limits<T>::max(), most = std::numeric_limits<T>::lowest();
            for (std::size_t i = 0; i < count; ++i) {
                T value;
                // Copied rather than read through a cast pointer, as the bytes need not be aligned
                // for T.
                std::memcpy(&value, voxels + i * sizeof(T), sizeof(T));
                least = std::min(least, value);
                most = std::max(most, value);
            }
            low = std::min(low, double(least));
            high = std::max(high, double(most));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                T value;
                std::memcpy(&value, voxels + i * sizeof(T), sizeof(T));
                const double v = double(value);
                // A channel's range skips infinities as well as NaN, so that it stays usable as a
                // display window; a chunk's range skips NaN alone, so that it still bounds each
                // number in the chunk.
                if (infinitiesCount ? std::isnan(v) : !std::isfinite(v)) continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    });
}

// Writes a new file and starts writing it back to the disk: the files of a
// store are made durable at once when it is complete, by one flush of its
// file system (a sync per file, from many threads and processes at once,
// costs more than all the writing).
void writeWholeFile(const std::string& path, const Bytes& bytes) {
    // O_EXCL makes a second write to the same key fail instead of replacing the first file, so
    // each file of the store can be written only once. O_NOFOLLOW likewise refuses a symbolic link
    // at the name.
    filesafety::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    const bool written =
        fd && filesafety::writeAll(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (written) filesafety::startWriteback(fd.get());
    // Closing can report a write error that came late, so it decides success too. After a failed
    // write it is not called here, which leaves errno naming the first failure.
    if (!written || !fd.close())
        throw StoreError(path + ": cannot be written (" + std::strerror(errno) + ")");
}

void writeTextFile(const std::string& path, const std::string& text) {
    writeWholeFile(path, Bytes(text.begin(), text.end()));
}

// One file of chunks: the chunk alone, or the shard of them with its index.
void writeChunkFile(const ArrayMetadata& array, const std::string& path, const std::vector<Bytes>& encoded) {
    // Without shards a file holds exactly one chunk, so there is one entry and no index.
    if (!array.sharding) return writeWholeFile(path, encoded.front());
    const Sharding& sharding = *array.sharding;
    const ShardIndexCoding coding{sharding.indexBigEndian, sharding.indexChecksum, sharding.indexAtStart};
    // Offsets count from the start of the file. An index at the start pushes the first chunk back
    // by its own size, which is known beforehand because it depends on the number of chunks and
    // not on their sizes.
    std::uint64_t offset = coding.atStart ? shardIndexBytes(encoded.size(), coding) : 0;
    std::vector<ShardEntry> entries(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // An empty encoding marks a chunk wholly outside the level. It takes no room and its entry
        // stays as constructed. With sizes 10, 0 and 7 and the index at the end, the entries are
        // {0, 10}, untouched and {10, 7}.
        if (encoded[i].empty()) continue;
        entries[i] = {offset, encoded[i].size()};
        offset += encoded[i].size();
    }
    const Bytes index = encodeShardIndex(entries, coding);
    Bytes shard;
    shard.reserve(std::size_t(offset) + index.size());
    if (coding.atStart) shard = index;
    // The chunks must follow in the order in which the offsets were given out above.
    for (const Bytes& bytes : encoded) shard.insert(shard.end(), bytes.begin(), bytes.end());
    if (!coding.atStart) shard.insert(shard.end(), index.begin(), index.end());
    writeWholeFile(path, shard);
}

}  // namespace

// The chunk ranges of a band of files, gathered as its files are encoded
// on the queue's threads and written by the thread that encodes its last.
struct BandRanges {
    // Guards the two members below while files of the band are still being encoded. The thread
    // that brings filesLeft to 0 is the last to touch them and goes on without the lock.
    std::mutex lock;
    BandChunkRanges band;
    std::size_t filesLeft = 0;
};

// Does the work behind StoreWriter. Slabs are gathered and halved inside write, under writeLock_,
// while the queue's threads run encodeFile; what both sides share has locks of its own.
class StoreWriting {
public:
    StoreWriting(const std::string& path, const StoreImage& image, const StoreOptions& options,
                 const std::optional<StorePart>& part);
    // Without a successful finish the files still waiting are of no use, so the queue is told to
    // drop them before the members go. A constructor that throws never leads here, so queue_ is
    // set.
    ~StoreWriting() {
        if (!finished_) queue_->cancel();
    }

    const std::vector<StoreLevel>& levels() const { return levels_; }
    std::uint64_t memoryBytes() const { return memoryBytes_; }
    void write(std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t count, const void* voxels);
    void finish();
    const std::string& folder() const { return folder_; }
    void writeBand(std::size_t level, std::uint64_t firstZ, const void* voxels);
    std::array<double, 2> channelRange(std::uint64_t c);
    void includeRange(std::uint64_t c, double low, double high);

private:
    // The layers of a level that a row of files is being filled with.
    struct Band {
        // Shared by the queue items of all the band's files; when the last of them lets go, the
        // buffer returns to spareBands_. Null in a LevelState between two bands.
        std::shared_ptr<Bytes> voxels;
        std::uint64_t firstZ = 0;
        std::uint64_t layers = 0;
    };
    struct LevelState {
        Band band;
        Bytes carry;  // a layer waiting for the one it is halved with; empty when none is
        // The level's layer that comes next, counted from the level's first layer even when a part
        // begins further on. It goes back to 0 after each volume.
        std::uint64_t received = 0;
    };

    std::size_t voxelBytes() const { return dataTypeBytes(image_.type); }
    std::uint64_t layerBytes(std::size_t level) const { return plans_[level].layerVoxels() * voxelBytes(); }
    void appendLayers(std::size_t level, const unsigned char* layers, std::uint64_t count);
    void completeBand(std::size_t level, bool last);
    void halveBand(std::size_t level, const Band& band, bool last);
    void queueBand(std::size_t level, const Band& band, std::uint64_t t, std::uint64_t c);
    // The layer of the level after this part's last (the level's depth
    // when the part is the last or the store is written whole).
    std::uint64_t partEnd(std::size_t level) const;
    void encodeFile(std::size_t level, const Band& band, std::uint64_t t, std::uint64_t c, std::uint64_t fileY,
                    std::uint64_t fileX, BandRanges& bandRanges);
    void addRanges(std::size_t level, std::uint64_t t, std::uint64_t c, std::uint64_t fileZ,
                   const ChunkFileStamp& file, std::vector<ChunkRange> ranges, BandRanges& bandRanges);
    std::string fileKey(const LevelPlan& plan, std::uint64_t t, std::uint64_t c, std::uint64_t fileZ,
                        std::uint64_t fileY, std::uint64_t fileX) const;
    void makeParentFolder(const std::string& path);
    std::shared_ptr<Bytes> bandBuffer(std::size_t bytes);
    void writeMetadata();
    void startPart();
    void flushPart();

    StoreImage image_;
    StoreOptions options_;
    std::optional<StorePart> part_;
    std::string folder_;
    std::vector<PyramidLevel> pyramid_;
    std::vector<LevelPlan> plans_;
    std::vector<StoreLevel> levels_;
    // Buffers of bands whose files are written, for the next bands of their
    // size: slab after slab, no fresh pages are taken and zeroed. Declared
    // before anything that holds a band, so that it outlives them.
    std::mutex spareLock_;
    std::vector<std::unique_ptr<Bytes>> spareBands_;
    std::vector<LevelState> states_;
    std::uint64_t memoryBytes_ = 0;

    // Held through the whole of write and finish. It guards states_ and the members below it.
    std::mutex writeLock_;
    // The slab that write expects next. Once nextT_ reaches the number of time points, all layers
    // have been taken in.
    std::uint64_t nextT_ = 0, nextC_ = 0, nextZ_ = 0;
    // Set when a slab fails halfway or while finish runs; write and finish then refuse to go on
    // from a state that may be half changed.
    bool broken_ = false;
    bool finished_ = false;

    std::mutex rangeLock_;
    // One entry per channel, over all its time points. A low above its high means that no finite
    // voxel has been seen.
    std::vector<double> low_, high_;

    std::mutex folderLock_;
    std::set<std::string> madeFolders_;
    // The folder another part's writer made, open from before this part
    // writes into it until its files are flushed.
    filesafety::Descriptor partFolder_;

    // Declared last: the queue's threads stop before anything they use goes,
    // and the replacement removes an unfinished folder after they stopped.
    std::unique_ptr<StoreReplacement> replacement_;
    std::unique_ptr<WorkQueue> queue_;
};

StoreWriting::StoreWriting(const std::string& path, const StoreImage& image, const StoreOptions& options,
                           const std::optional<StorePart>& part)
    : image_(image), options_(options), part_(part) {
    checkImage(image, options);
    if (!options_.notice) options_.notice = [](const std::string& line) { std::cerr << line << std::endl; };
    const std::array<std::uint64_t, 3> fileChunks = options.shardChunks[0] > 0 ? options.shardChunks
                                                                               : std::array<std::uint64_t, 3>{1, 1, 1};
    pyramid_ = pyramidLevels({image.shape[kZ], image.shape[kY], image.shape[kX]},
                             {image.scale[kZ], image.scale[kY], image.scale[kX]},
                             {image.translation[kZ], image.translation[kY], image.translation[kX]}, options.chunks);
    // Per level: the band being filled and the two that may wait in the
    // queue, the layers halved from it, and each thread's chunk and its
    // encoding (a whole shard's when sharded).
    const unsigned threads = options.threads ? options.threads : parallelThreads();
    std::uint64_t bands = 0, perThread = 0;
    for (std::size_t i = 0; i < pyramid_.size(); ++i) {
        const std::string folder = std::to_string(i);
        plans_.push_back(planLevel(image, options, pyramid_[i], folder));
        const LevelPlan& p = plans_.back();
        bands = brickvis::addBytes(bands, brickvis::multiplyBytes(p.bandDepth(), layerBytes(i)));
        const std::uint64_t chunkBytes = p.array.chunkBytes();
        const std::uint64_t fileBytes = chunkBytes * fileChunks[0] * fileChunks[1] * fileChunks[2];
        // One raw chunk, plus the encoded file twice: once as separate chunks and once joined into
        // a shard. fileBytes takes the shard as asked for, so it overestimates levels where
        // planLevel made the shard smaller.
        perThread = std::max(perThread, chunkBytes + 2 * maxEncodedBytes(fileBytes));
        StoreLevel level;
        level.path = folder;
        level.shape = p.shape;
        level.chunks = p.chunk;
        level.files = p.file;
        level.scale = image.scale;
        level.translation = image.translation;
        for (std::size_t s = 0; s < 3; ++s) {
            level.scale[kZ + s] = pyramid_[i].scale[s];
            level.translation[kZ + s] = pyramid_[i].translation[s];
        }
        levels_.push_back(level);
    }
    memoryBytes_ = brickvis::addBytes(brickvis::multiplyBytes(bands, 4), brickvis::multiplyBytes(threads, perThread));
    // Asked before a folder is made or a thread started, so that a refusal leaves nothing to clean
    // up.
    brickvis::requireMemory(memoryBytes_, "writing " + path);
    states_.resize(plans_.size());
    low_.assign(image.shape[kC], std::numeric_limits<double>::infinity());
    high_.assign(image.shape[kC], -std::numeric_limits<double>::infinity());
    // Needs plans_ and states_ filled in, and comes before the replacement so that a badly aligned
    // part is refused without touching the disk.
    if (part_) startPart();
    // A part that names a folder writes into the store another writer made there. A part without
    // one makes the new store itself, and its finish writes the metadata and swaps the store into
    // place.
    const bool madeElsewhere = part_ && !part_->folder.empty();
    if (!madeElsewhere) replacement_ = std::make_unique<StoreReplacement>(path, options_.notice);
    folder_ = madeElsewhere ? part_->folder : replacement_->folder();
    if (madeElsewhere) {
        partFolder_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!partFolder_) throw StoreError(folder_ + ": cannot be opened (" + std::strerror(errno) + ")");
    }
    // Only the writer that made the store creates the level folders, so it must be constructed
    // before other parts write into its folder.
    for (LevelPlan& plan : plans_) {
        plan.folder = folder_ + "/" + plan.folder;
        if (!madeElsewhere && ::mkdir(plan.folder.c_str(), 0777) != 0)
            throw StoreError(plan.folder + ": cannot be created (" + std::strerror(errno) + ")");
    }
    // Started last, since its threads use the plans and folders set up above. The byte limit is
    // two bands of each level, which is what the memory estimate counts as waiting.
    queue_ = std::make_unique<WorkQueue>(threads, brickvis::multiplyBytes(bands, 2));
}

// Takes the next count layers of one channel at one time point. A slab may have any number of
// layers up to the end of the volume or part, whatever the depth of the files. The voxels are
// copied, so the caller may reuse its buffer on return.
void StoreWriting::write(std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t count, const void* voxels) {
    const std::lock_guard<std::mutex> lock(writeLock_);
    if (broken_ || finished_) throw std::logic_error("the store writer has failed or finished");
    const Extents& shape = image_.shape;
    // z is compared with nextZ_ before the subtraction, and nextZ_ never passes partEnd(0), so the
    // unsigned difference cannot wrap.
    if (t != nextT_ || c != nextC_ || z != nextZ_ || count == 0 || count > partEnd(0) - z)
        throw std::invalid_argument("slab t " + std::to_string(t) + ", c " + std::to_string(c) + ", z " +
                                    std::to_string(z) + " (" + std::to_string(count) + " layers) is not the next: t " +
                                    std::to_string(nextT_) + ", c " + std::to_string(nextC_) + ", z " +
                                    std::to_string(nextZ_));
    try {
        appendLayers(0, static_cast<const unsigned char*>(voxels), count);
    } catch (...) {
        broken_ = true;
        throw;
    }
    // The position moves only after the layers went through all levels, because completeBand takes
    // t and c from nextT_ and nextC_ on the way.
    nextZ_ += count;
    if (nextZ_ < partEnd(0)) return;
    nextZ_ = 0;
    // The next volume begins at layer 0 of each level. The carries need no reset: the last band of
    // a volume leaves none.
    for (LevelState& state : states_) state.received = 0;
    if (++nextC_ < shape[kC]) return;
    nextC_ = 0;
    ++nextT_;
}

// Copies layers into the level's band, completing bands as they fill. It calls itself for the next
// level through completeBand and halveBand, so it returns with each coarser level as far along as
// these layers allow.
void StoreWriting::appendLayers(std::size_t level, const unsigned char* layers, std::uint64_t count) {
    const LevelPlan& plan = plans_[level];
    LevelState& state = states_[level];
    const std::uint64_t bytes = layerBytes(level);
    while (count > 0) {
        if (!state.band.voxels) {
            // A band ends with its row of files, or where the part ends.
            const std::uint64_t depth =
                std::min(plan.bandDepth() - state.received % plan.bandDepth(), partEnd(level) - state.received);
            state.band = {bandBuffer(std::size_t(depth * bytes)), state.received, 0};
        }
        const std::uint64_t room = state.band.voxels->size() / bytes - state.band.layers;
        const std::uint64_t taken = std::min(count, room);
        std::memcpy(state.band.voxels->data() + state.band.layers * bytes, layers, std::size_t(taken * bytes));
        state.band.layers += taken;
        state.received += taken;
        layers += taken * bytes;
        count -= taken;
        // True at the end of the level only, not at the end of a part that stops earlier: there
        // the alignment of parts leaves no odd layer to be halved alone.
        const bool last = state.received == plan.shape[kZ];
        if (state.band.layers * bytes == state.band.voxels->size()) completeBand(level, last);
    }
}

void StoreWriting::completeBand(std::size_t level, bool last) {
    const Band band = std::move(states_[level].band);
    states_[level].band = Band();
    const LevelPlan& plan = plans_[level];
    // Whole means that the band holds all layers its files have in the level: 36 layers from layer
    // 64 are whole in a level of 100 with files 64 deep. Without a part this always holds, so
    // part_ is set wherever it is false.
    const bool whole = band.firstZ % plan.bandDepth() == 0 &&
                       band.layers == std::min(plan.bandDepth(), plan.shape[kZ] - band.firstZ);
    if (whole)
        queueBand(level, band, nextT_, nextC_);
    else
        part_->shared(level, band.firstZ, *band.voxels);
    // Pieces handed to the callback are halved too, as the next level still needs their layers.
    // The queue's threads only read the band, so halving can read it at the same time.
    if (level + 1 < plans_.size()) halveBand(level, band, last);
}

// Halves the layers of a band, after the one carried over from the band before, and appends the
// result to the next level.
void StoreWriting::halveBand(std::size_t level, const Band& band, bool last) {
    const LevelPlan& plan = plans_[level];
    LevelState& state = states_[level];
    const std::uint64_t bytes = layerBytes(level);
    std::vector<const unsigned char*> inputs;
    if (!state.carry.empty()) inputs.push_back(state.carry.data());
    for (std::uint64_t i = 0; i < band.layers; ++i) inputs.push_back(band.voxels->data() + i * bytes);
    // A level one layer deep is halved in y and x only.
    const bool pairs = plan.shape[kZ] > 1;
    // Layers are taken in pairs. Five inputs give 2 outputs and a carry, or 3 outputs when the
    // level ends here, the last made from one layer. A single layer in the middle of a level gives
    // none and is only carried.
    const std::size_t outputs = pairs ? inputs.size() / 2 + (last ? inputs.size() % 2 : 0) : inputs.size();
    // Built apart from state.carry, which inputs may still point into until the parallel work is
    // done; the swap below comes after that. It is a copy because the band's buffer will be
    // reused.
    Bytes carry;
    if (pairs && !last && inputs.size() % 2 == 1) carry.assign(inputs.back(), inputs.back() + bytes);
    const std::uint64_t height = plan.shape[kY], width = plan.shape[kX];
    // Odd extents round up, so a row 301 voxels wide becomes 151.
    const std::uint64_t outHeight = (height + 1) / 2, outRowBytes = (width + 1) / 2 * voxelBytes();
    Bytes halved(std::size_t(outputs * outHeight * outRowBytes));
    constexpr std::uint64_t kRowsPerItem = 16;
    // Layers are split into strips of 16 output rows so that even one layer keeps several threads
    // busy. An output of 100 rows makes 7 strips, the last of 4 rows.
    const std::uint64_t itemsPerLayer = (outHeight + kRowsPerItem - 1) / kRowsPerItem;
    forEachInParallel(std::size_t(outputs * itemsPerLayer), [&](std::size_t item) {
        const std::size_t o = item / itemsPerLayer;
        const std::uint64_t row = (item % itemsPerLayer) * kRowsPerItem;
        const unsigned char* first = inputs[pairs ? 2 * o : o];
        const unsigned char* second = pairs && 2 * o + 1 < inputs.size() ? inputs[2 * o + 1] : nullptr;
        halveLayers(image_.type, first, second, height, width,
                    halved.data() + (o * outHeight + row) * outRowBytes, row, std::min(kRowsPerItem, outHeight - row));
    });
    state.carry.swap(carry);
    appendLayers(level + 1, halved.data(), outputs);
}

void StoreWriting::queueBand(std::size_t level, const Band& band, std::uint64_t t, std::uint64_t c) {
    const LevelPlan& plan = plans_[level];
    std::vector<std::function<void()>> items;
    const auto ranges = std::make_shared<BandRanges>();
    // Set before the items are submitted, as threads may start counting it down at once. A band of
    // 2 by 3 files starts at 6.
    ranges->filesLeft = std::size_t(plan.filesAlong(kY) * plan.filesAlong(kX));
    for (std::uint64_t y = 0; y < plan.filesAlong(kY); ++y)
        for (std::uint64_t x = 0; x < plan.filesAlong(kX); ++x)
            items.push_back([this, level, band, t, c, y, x, ranges] { encodeFile(level, band, t, c, y, x, *ranges); });
    queue_->submit(std::move(items), band.voxels->size());
}

std::string StoreWriting::fileKey(const LevelPlan& plan, std::uint64_t t, std::uint64_t c, std::uint64_t fileZ,
                                  std::uint64_t fileY, std::uint64_t fileX) const {
    const Extents index{t, c, fileZ, fileY, fileX};
    return plan.folder + "/" + chunkKey(plan.array, storeDimensions(image_.axes, index));
}

// Gives a buffer of exactly this size, reused when one is spare. A reused buffer still holds old
// voxels; this does no harm because a band is passed on only once its layers fill the buffer.
std::shared_ptr<Bytes> StoreWriting::bandBuffer(std::size_t bytes) {
    std::unique_ptr<Bytes> buffer;
    {
        const std::lock_guard<std::mutex> lock(spareLock_);
        const auto spare = std::find_if(spareBands_.begin(), spareBands_.end(),
                                        [&](const std::unique_ptr<Bytes>& b) { return b->size() == bytes; });
        if (spare != spareBands_.end()) {
            buffer = std::move(*spare);
            spareBands_.erase(spare);
        }
    }
    if (!buffer) buffer = std::make_unique<Bytes>(bytes);
    // The buffers in flight are bounded (the queue's bytes); as many come back.
    return std::shared_ptr<Bytes>(buffer.release(), [this](Bytes* done) {
        std::unique_ptr<Bytes> kept(done);
        const std::lock_guard<std::mutex> lock(spareLock_);
        try {
            spareBands_.push_back(std::move(kept));
        } catch (const std::bad_alloc&) {
            // Not kept: the next band of its size takes fresh pages.
        }
    });
}

void StoreWriting::makeParentFolder(const std::string& path) {
    const std::string parent = path.substr(0, path.rfind('/'));
    // The lock is held while the folder is made, so a thread waiting for it cannot go on to open a
    // file there too early.
    const std::lock_guard<std::mutex> lock(folderLock_);
    if (!madeFolders_.insert(parent).second) return;
    std::error_code error;
    // A folder that exists already is no error, so parts written by other processes may make the
    // same one.
    std::filesystem::create_directories(parent, error);
    if (error) throw StoreError(parent + ": cannot be created (" + error.message() + ")");
}

// Encodes the chunks of one file of a band, the shard's index with them when
// sharded, and writes the file. Chunks past the level's edge are padded with
// zeros; in a shard, chunks wholly past it are not stored.
void StoreWriting::encodeFile(std::size_t level, const Band& band, std::uint64_t t, std::uint64_t c,
                              std::uint64_t fileY, std::uint64_t fileX, BandRanges& bandRanges) {
    const LevelPlan& plan = plans_[level];
    const std::size_t vb = voxelBytes();
    // Exact, since only bands that begin at a file's first layer are queued.
    const std::uint64_t fileZ = band.firstZ / plan.file[kZ];
    const std::uint64_t perZ = plan.file[kZ] / plan.chunk[kZ], perY = plan.file[kY] / plan.chunk[kY],
                        perX = plan.file[kX] / plan.chunk[kX];
    const std::size_t chunkBytes = std::size_t(plan.array.chunkBytes());
    Bytes chunk(chunkBytes);
    // Slots run with x fastest, then y, then z, the order in which the shard's index lists them.
    // Slots skipped below stay empty.
    std::vector<Bytes> encoded(perZ * perY * perX);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    std::vector<ChunkRange> ranges;
    for (std::uint64_t iz = 0; iz < perZ; ++iz)
        for (std::uint64_t iy = 0; iy < perY; ++iy)
            for (std::uint64_t ix = 0; ix < perX; ++ix) {
                const std::uint64_t z0 = fileZ * plan.file[kZ] + iz * plan.chunk[kZ];
                const std::uint64_t y0 = fileY * plan.file[kY] + iy * plan.chunk[kY];
                const std::uint64_t x0 = fileX * plan.file[kX] + ix * plan.chunk[kX];
                // Happens only inside a shard. With 100 voxels and chunks of 30 in shards of 3,
                // the second shard starts at 90, and its chunks at 120 and 150 are skipped.
                if (z0 >= plan.shape[kZ] || y0 >= plan.shape[kY] || x0 >= plan.shape[kX]) continue;
                const std::uint64_t z1 = std::min(z0 + plan.chunk[kZ], plan.shape[kZ]);
                const std::uint64_t y1 = std::min(y0 + plan.chunk[kY], plan.shape[kY]);
                const std::size_t run = std::size_t(std::min(x0 + plan.chunk[kX], plan.shape[kX]) - x0) * vb;
                // Only a chunk at the level's edge has voxels the copy leaves.
                if (z1 - z0 < plan.chunk[kZ] || y1 - y0 < plan.chunk[kY] || run < plan.chunk[kX] * vb)
                    std::fill(chunk.begin(), chunk.end(), 0);
                ChunkRange range{z0 / plan.chunk[kZ], y0 / plan.chunk[kY], x0 / plan.chunk[kX],
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
                for (std::uint64_t z = z0; z < z1; ++z)
                    for (std::uint64_t y = y0; y < y1; ++y) {
                        // Rows in the band are as long as the level is wide, rows in the chunk as
                        // long as the chunk, so each row is copied on its own.
                        const unsigned char* from =
                            band.voxels->data() + (((z - band.firstZ) * plan.shape[kY] + y) * plan.shape[kX] + x0) * vb;
                        std::memcpy(chunk.data() + (((z - z0) * plan.chunk[kY] + (y - y0)) * plan.chunk[kX]) * vb, from,
                                    run);
                        // The channel's range comes from the finest level only, the chunk's range
                        // from each level.
                        if (level == 0) widenRange(image_.type, from, run / vb, low, high);
                        widenRange(image_.type, from, run / vb, range.low, range.high, true);
                    }
                // A chunk of nothing but NaN gets no range. One holding only positive infinity
                // does, as both ends are then infinite and equal.
                if (range.low <= range.high) ranges.push_back(range);
                encoded[(iz * perY + iy) * perX + ix] = encodeChunk(plan.array.chunkCoding(), chunk.data(), chunkBytes);
            }
    if (level == 0 && low <= high) {
        const std::lock_guard<std::mutex> lock(rangeLock_);
        low_[c] = std::min(low_[c], low);
        high_[c] = std::max(high_[c], high);
    }
    const std::string path = fileKey(plan, t, c, fileZ, fileY, fileX);
    makeParentFolder(path);
    writeChunkFile(plan.array, path, encoded);
    // Stamped once closed: what a reader of the ranges finds unless the file is rewritten.
    const std::optional<ChunkFileStamp> stamp = stampOfChunkFile(path, fileZ, fileY, fileX);
    if (!stamp) throw StoreError(path + ": cannot be examined once written");
    // Comes after the file is written, so a file that fails is never counted and its band gets no
    // ranges file.
    addRanges(level, t, c, fileZ, *stamp, std::move(ranges), bandRanges);
}

// The band's ranges file is written once its last file is written.
void StoreWriting::addRanges(std::size_t level, std::uint64_t t, std::uint64_t c, std::uint64_t fileZ,
                             const ChunkFileStamp& file, std::vector<ChunkRange> ranges, BandRanges& bandRanges) {
    {
        const std::lock_guard<std::mutex> lock(bandRanges.lock);
        // Files and ranges are gathered in the order in which the threads finish, not in that of
        // the grid.
        bandRanges.band.files.push_back(file);
        bandRanges.band.ranges.insert(bandRanges.band.ranges.end(), ranges.begin(), ranges.end());
        if (--bandRanges.filesLeft > 0) return;
    }
    const std::string path =
        chunkRangesFolder(folder_, levels_[level].path) + "/" + chunkRangesFileName(t, c, fileZ);
    makeParentFolder(path);
    writeTextFile(path, chunkRangesText(std::move(bandRanges.band)));
}

// Runs after the queue is drained: it reads the channel ranges without rangeLock_, and they are
// complete only then. It needs replacement_, so a part in another writer's folder never calls it.
void StoreWriting::writeMetadata() {
    ImageMetadata image;
    image.version = options_.zarrFormat == 2 ? "0.4" : "0.5";
    image.name = image_.name;
    // 64-bit integers are labelled "nearest" and all other types "mean"; keep this in step with
    // how halveLayers treats each type.
    image.downscaling = dataTypeBytes(image_.type) == 8 && !isFloatType(image_.type) ? "nearest" : "mean";
    static const char* const kTypes[] = {"time", "channel", "space", "space", "space"};
    for (std::size_t role = 0; role < kRoles; ++role)
        if (hasRole(image_.axes, role))
            image.axes.push_back({std::string(1, kRoleLetters[role]), kTypes[role],
                                  role == kT ? image_.timeUnit : role == kC ? "" : image_.spaceUnit,
                                  static_cast<AxisRole>(role), role < kZ ? "" : image_.spaceOrientation[role - kZ]});
    for (const StoreLevel& level : levels_) {
        ImageLevel entry{level.path, {}, {}};
        for (std::size_t role = 0; role < kRoles; ++role)
            if (hasRole(image_.axes, role)) {
                entry.scale.push_back(level.scale[role]);
                entry.translation.push_back(level.translation[role]);
            }
        image.levels.push_back(entry);
    }
    image.channels = image_.channels;
    // Channels given by the caller are kept as they are. Otherwise each gets the colour white and
    // the range of its finite voxels as limits and window, or 0 to 0 when it has none.
    if (image.channels.empty())
        for (std::size_t c = 0; c < low_.size(); ++c) {
            const bool seen = low_[c] <= high_[c];
            image.channels.push_back({"", "FFFFFF", true, seen ? low_[c] : 0, seen ? high_[c] : 0, seen ? low_[c] : 0,
                                      seen ? high_[c] : 0});
        }
    const std::string& folder = replacement_->folder();
    if (options_.zarrFormat == 2) {
        writeTextFile(folder + "/.zgroup", v2GroupText());
        writeTextFile(folder + "/.zattrs", imageMetadataText(image, 2));
    } else {
        writeTextFile(folder + "/zarr.json", imageMetadataText(image, 3));
    }
    for (const LevelPlan& plan : plans_)
        writeTextFile(plan.folder + (options_.zarrFormat == 2 ? "/.zarray" : "/zarr.json"),
                      arrayMetadataText(plan.array));
}

void StoreWriting::finish() {
    const std::lock_guard<std::mutex> lock(writeLock_);
    if (broken_ || finished_) throw std::logic_error("the store writer has failed or finished");
    if (nextT_ < image_.shape[kT]) throw std::logic_error("the store writer finishes before every voxel is written");
    // Stays set if a step below throws, so a failed finish cannot be tried again and finished_
    // stays false; the destructor then cancels the queue, and an uncommitted new folder is
    // removed.
    broken_ = true;
    // Must come before the metadata and the swap, since files may still be in the queue although
    // all slabs were taken in.
    queue_->wait();
    if (replacement_) {
        writeMetadata();
        replacement_->commit();
    } else {
        flushPart();
    }
    broken_ = false;
    finished_ = true;
}

std::uint64_t StoreWriting::partEnd(std::size_t level) const {
    const std::uint64_t depth = plans_[level].shape[kZ];
    // The last part ends at the level's own depth because halving rounds up: 101 layers become 51,
    // while 101 >> 1 is 50. Other parts end at multiples of the alignment, where the shift is
    // exact.
    if (!part_ || part_->endZ == image_.shape[kZ]) return depth;
    return part_->endZ >> level;
}

// Checks the part and moves the starting position to its first layer; write still counts z in
// layers of the whole image.
void StoreWriting::startPart() {
    const std::uint64_t alignment = StoreWriter::partAlignment(image_, options_);
    if (image_.shape[kT] != 1 || image_.shape[kC] != 1 || part_->firstZ > part_->endZ ||
        part_->endZ > image_.shape[kZ] || part_->firstZ % alignment != 0 ||
        (part_->endZ % alignment != 0 && part_->endZ != image_.shape[kZ]))
        throw std::invalid_argument("a part of a store is of one time point and channel, its layers aligned to " +
                                    std::to_string(alignment));
    nextZ_ = part_->firstZ;
    // Exact at each level, because firstZ is a multiple of 2 to the number of halvings: 128
    // becomes 64, then 32.
    for (std::size_t level = 0; level < states_.size(); ++level) states_[level].received = part_->firstZ >> level;
    // A part of no layers has nothing to write.
    if (part_->firstZ == part_->endZ) nextT_ = 1;
}

// A part's files reach the disk before the part reports success, so that
// the writer that swaps the store into place finds every part durable.
void StoreWriting::flushPart() {
    if (!filesafety::syncFileSystem(partFolder_.get()))
        throw StoreError(folder_ + ": the files of this part cannot be synced (" + std::strerror(errno) + ")");
}

// Queues one complete band of a level, such as one joined from the pieces of several parts. It is
// neither halved nor counted by finish, so the caller must pass it in before finishing. voxels
// must hold all its layers: from layer 64 of a level of 100 with files 64 deep, that is 36.
void StoreWriting::writeBand(std::size_t level, std::uint64_t firstZ, const void* voxels) {
    const LevelPlan& plan = plans_.at(level);
    if (firstZ % plan.bandDepth() != 0 || firstZ >= plan.shape[kZ])
        throw std::invalid_argument("layer " + std::to_string(firstZ) + " begins no band of level " +
                                    std::to_string(level));
    const std::uint64_t layers = std::min(plan.bandDepth(), plan.shape[kZ] - firstZ);
    const unsigned char* bytes = static_cast<const unsigned char*>(voxels);
    // Copied, as the files are encoded after this returns.
    const Band band{std::make_shared<Bytes>(bytes, bytes + layers * layerBytes(level)), firstZ, layers};
    queueBand(level, band, 0, 0);
}

// Covers only files encoded so far, so it is complete once finish has returned. Before any finite
// voxel is seen it gives infinity and minus infinity.
std::array<double, 2> StoreWriting::channelRange(std::uint64_t c) {
    const std::lock_guard<std::mutex> lock(rangeLock_);
    return {low_.at(c), high_.at(c)};
}

// Joins in a range found elsewhere, for instance by the writer of another part. It must come
// before finish to reach the metadata. An empty range of infinity and minus infinity changes
// nothing.
void StoreWriting::includeRange(std::uint64_t c, double low, double high) {
    const std::lock_guard<std::mutex> lock(rangeLock_);
    low_.at(c) = std::min(low_.at(c), low);
    high_.at(c) = std::max(high_.at(c), high);
}

StoreWriter::StoreWriter(const std::string& path, const StoreImage& image, const StoreOptions& options)
    : writing_(std::make_unique<StoreWriting>(path, image, options, std::nullopt)) {}

StoreWriter::StoreWriter(const std::string& path, const StoreImage& image, const StoreOptions& options,
                         const StorePart& part)
    : writing_(std::make_unique<StoreWriting>(path, image, options, part)) {}

const std::string& StoreWriter::folder() const { return writing_->folder(); }

// Gives the layer count that parts must start and end on: a multiple of the finest files' depth,
// so no finest file is shared, and of 2 to the number of halvings, so layers pair up within a
// part. With 4 levels, files 64 deep give 64 and files 20 deep give lcm(20, 8) = 40. Coarser files
// can still span two parts.
std::uint64_t StoreWriter::partAlignment(const StoreImage& image, const StoreOptions& options) {
    checkImage(image, options);
    const std::vector<PyramidLevel> pyramid =
        pyramidLevels({image.shape[kZ], image.shape[kY], image.shape[kX]}, {1, 1, 1}, {0, 0, 0}, options.chunks);
    const LevelPlan finest = planLevel(image, options, pyramid.front(), "0");
    return std::lcm(finest.bandDepth(), std::uint64_t(1) << (pyramid.size() - 1));
}

void StoreWriter::writeBand(std::size_t level, std::uint64_t firstZ, const void* voxels) {
    writing_->writeBand(level, firstZ, voxels);
}

std::array<double, 2> StoreWriter::channelRange(std::uint64_t c) const { return writing_->channelRange(c); }
void StoreWriter::includeRange(std::uint64_t c, double low, double high) { writing_->includeRange(c, low, high); }

// Defined here, where StoreWriting is a complete type, as destroying it through a std::unique_ptr
// requires.
StoreWriter::~StoreWriter() = default;

const std::vector<StoreLevel>& StoreWriter::levels() const { return writing_->levels(); }
std::uint64_t StoreWriter::memoryBytes() const { return writing_->memoryBytes(); }

void StoreWriter::write(std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t count, const void* voxels) {
    writing_->write(t, c, z, count, voxels);
}

void StoreWriter::finish() { writing_->finish(); }

}  // namespace store
