#include "voxels/VolumeConversion.h"

#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "brickfile/Header.h"
#include "brickfile/PairWriter.h"
#include "brickfile/Records.h"
#include "brickfile/VolumeKind.h"
#include "filesafety/Descriptor.h"
#include "hosting/PluginFailure.h"
#include "volume/MemoryBudget.h"
#include "voxels/BlockCells.h"
#include "voxels/Parallel.h"
#include "voxels/StageMeter.h"

namespace {

// A slab: the 8 layers of a block layer and one on each side.
constexpr std::uint32_t kSlabLayers = 10;
// Voxels per piece of work when mapping or scanning values: large enough
// that handing out pieces costs nothing, small enough to keep every thread busy.
constexpr std::size_t kVoxelsPerPiece = std::size_t(1) << 18;
// Records of one slab are built and written in batches of rows of about
// this size: a write this large costs the kernel no more per byte than a
// larger one, and the last batch, written after everything else is built,
// is short.
constexpr std::size_t kRecordBatchBytes = std::size_t(4) << 20;
// Batches of records held at once: while the writer writes one, the
// builders fill the others.
constexpr std::size_t kBatchesHeld = 4;

constexpr std::size_t kRecordBytes = brickfile::kRecordBytes<DataCell>;

std::size_t piecesOf(std::size_t voxels) { return (voxels + kVoxelsPerPiece - 1) / kVoxelsPerPiece; }

std::uint32_t slabLayers(const VolumeDescription& volume) { return std::min(volume.depth, kSlabLayers); }

// Rows of blocks in a batch of records: at most about kRecordBatchBytes, at
// least one row, and the slab's rows split evenly among its batches.
std::uint32_t recordBatchRows(const VolumeDescription& volume) {
    const std::size_t rowBytes = std::size_t((volume.width + 7) / 8) * kRecordBytes;
    const std::size_t rows = std::max<std::size_t>(1, (volume.height + 7) / 8);
    const std::size_t most = std::max<std::size_t>(1, kRecordBatchBytes / rowBytes);
    const std::size_t batches = (rows + most - 1) / most;
    return std::uint32_t((rows + batches - 1) / batches);
}

// Maps voxels of a type to w as mapToW does; one-byte voxels are looked up
// in a table of the w of all their 256 values, made by mapToW, which takes
// a fraction of the time of its arithmetic.
class WMapping {
public:
    WMapping(VoxelType type, const ValueWindow& window) : type_(type), window_(window) {
        withVoxelType(type, [this](auto sample) {
            using T = decltype(sample);
            if constexpr (sizeof(T) == 1)
                for (int bits = 0; bits < 256; ++bits) byteW_[bits] = mapToW(double(T(std::uint8_t(bits))), window_);
        });
    }

    // Maps count voxels from voxels + first into w + first.
    void map(const void* voxels, std::size_t first, std::size_t count, float* w) const {
        withVoxelType(type_, [&](auto sample) {
            using T = decltype(sample);
            const T* values = static_cast<const T*>(voxels) + first;
            if constexpr (sizeof(T) == 1) {
                for (std::size_t i = 0; i < count; ++i) w[first + i] = byteW_[std::uint8_t(values[i])];
            } else {
                mapToW(values, count, window_, w + first);
            }
        });
    }

private:
    VoxelType type_;
    ValueWindow window_;
    float byteW_[256] = {};
};

}  // namespace

ValueRange rangeInParallel(const void* voxels, VoxelType type, std::size_t count) {
    return withVoxelType(type, [&](auto sample) {
        using T = decltype(sample);
        const T* values = static_cast<const T*>(voxels);
        ValueRange range;
        std::mutex lock;
        forEachInParallel(piecesOf(count), [&](std::size_t piece) {
            const std::size_t first = piece * kVoxelsPerPiece;
            const ValueRange part = rangeOf(values + first, std::min(kVoxelsPerPiece, count - first));
            const std::lock_guard<std::mutex> hold(lock);
            range.include(part);
        });
        return range;
    });
}

namespace {

// Floats made without filling them: each is written before it is read.
std::unique_ptr<float[]> unfilledFloats(std::uint64_t count) { return std::unique_ptr<float[]>(new float[count]); }

// The first layer of block layer bz's slab and how many layers it has.
std::pair<std::uint32_t, std::uint32_t> slabOf(std::uint32_t bz, std::uint32_t depth) {
    const std::uint32_t first = bz == 0 ? 0 : bz * 8 - 1;
    const std::uint32_t end = std::min(depth, bz * 8 + 9);
    return {first, end - first};
}

// A record of the brick file: origin, then the 512 cells as little-endian floats.
void encodeRecord(const brickfile::Origin& origin, DataCell* cells, unsigned char* record) {
    brickfile::encodeOrigin(origin, record);
    brickfile::swapCellsToOrFromLittleEndian(cells);
    std::memcpy(record + brickfile::kOriginBytes, cells, brickfile::kCellBytes<DataCell>);
}

// A batch of rows of records: a slot for the record of every block and
// whether the block has one.
struct RecordBatch {
    std::unique_ptr<unsigned char[]> slots;
    std::vector<char> occupied;

    explicit RecordBatch(std::size_t blocks) : slots(new unsigned char[blocks * kRecordBytes]), occupied(blocks) {}
};

// Writes the records of a batch's occupied blocks, each run of neighbouring
// slots as one piece, so that a dense batch is a single write; returns their
// number. pieces is kept between batches so that it is not made again.
std::uint32_t writeBatch(const RecordBatch& batch, std::size_t blocks, filesafety::NewFile& file,
                         std::vector<iovec>& pieces) {
    std::uint32_t count = 0;
    pieces.clear();
    for (std::size_t i = 0; i < blocks;) {
        if (!batch.occupied[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < blocks && batch.occupied[end]) ++end;
        pieces.push_back({&batch.slots[i * kRecordBytes], (end - i) * kRecordBytes});
        count += std::uint32_t(end - i);
        i = end;
        if (pieces.size() == IOV_MAX) {
            file.write(pieces.data(), pieces.size());
            pieces.clear();
        }
    }
    if (!pieces.empty()) file.write(pieces.data(), pieces.size());
    return count;
}

// Voxels mapped to w per piece of work inside a slab (whole rows, at least
// one), and blocks built per piece: small enough that the pieces of one
// slab keep every thread busy.
constexpr std::size_t kVoxelsPerMapPiece = std::size_t(1) << 16;
constexpr std::size_t kBlocksPerBuildPiece = 16;

// The conversion of a file into records, on three kinds of threads: the
// calling thread writes the progress lines and reads the slabs in turn
// (unless the pieces of a slab are read concurrently: then each mapping
// piece reads its own voxels), the builders map each slab's voxels to w and turn its blocks
// into records, and the writer writes the batches of records in the
// exporter's order (z outermost, x innermost). The builders' work is one
// sequence of pieces, each slab's mapping pieces followed by its building
// pieces, handed out in order; a piece waits only for what comes before it
// (its slab read, the slab before built, its slab mapped, its batch's buffer
// written), so the work always goes on. The slab of w is reused slab after
// slab and the batches' buffers round after round, so no fresh pages are
// taken per slab.
class SlabConversion {
public:
    SlabConversion(HeldVoxels& voxels, const ValueWindow& window)
        : held_(voxels),
          volume_(voxels.description()),
          mapping_(volume_.type, window),
          blocksX_((volume_.width + 7) / 8),
          blocksY_((volume_.height + 7) / 8),
          blocksZ_((volume_.depth + 7) / 8),
          batchRows_(recordBatchRows(volume_)),
          batchesPerSlab_((blocksY_ + batchRows_ - 1) / batchRows_),
          rowsPerMapPiece_(std::max<std::size_t>(1, kVoxelsPerMapPiece / volume_.width)),
          mapPieces_((std::size_t(volume_.height) * slabLayers(volume_) + rowsPerMapPiece_ - 1) / rowsPerMapPiece_),
          w_(unfilledFloats(volume_.layerVoxels() * slabLayers(volume_))),
          runs_(new std::uint8_t[std::size_t(blocksX_) * volume_.height * slabLayers(volume_)]),
          raw_(voxels.readsPiecesConcurrently()
                   ? new unsigned char[volume_.layerVoxels() * slabLayers(volume_) * voxelBytes(volume_.type)]
                   : nullptr) {
        for (std::uint32_t batch = 0; batch < batchesPerSlab_; ++batch)
            for (std::size_t first = 0; first < batchBlocks(batch); first += kBlocksPerBuildPiece)
                buildPieces_.push_back({batch, first, std::min(kBlocksPerBuildPiece, batchBlocks(batch) - first)});
        for (std::size_t i = 0; i < kBatchesHeld; ++i) batches_.emplace_back(std::size_t(batchRows_) * blocksX_);
        mapsLeft_.assign(blocksZ_, mapPieces_);
        buildsLeft_.assign(blocksZ_, buildPieces_.size());
        batchPiecesLeft_.resize(std::size_t(blocksZ_) * batchesPerSlab_);
        for (std::size_t batch = 0; batch < batchPiecesLeft_.size(); ++batch)
            batchPiecesLeft_[batch] = piecesOfBatch(std::uint32_t(batch % batchesPerSlab_));
    }

    // Writes every record into the file; returns their number. A failure
    // anywhere (a read error on this thread) is thrown here once every
    // thread has stopped; what the others throw then is only its echo.
    std::uint32_t run(filesafety::NewFile& file) {
        std::future<void> builders;
        std::future<std::uint32_t> writer;
        std::uint32_t count = 0;
        try {
            // A thread that cannot be started fails the conversion like any
            // other failure, so that the threads already started stop.
            guarded([&] {
                builders = std::async(std::launch::async, [this] {
                    forEachInParallel(std::size_t(blocksZ_) * piecesPerSlab(),
                                      [this](std::size_t piece) { guarded([&] { build(piece); }); });
                });
                writer = std::async(std::launch::async, [this, &file] {
                    std::uint32_t written = 0;
                    guarded([&] { written = writeAll(file); });
                    return written;
                });
                readSlabs();
            });
            builders.get();
            count = writer.get();
        } catch (...) {
        }
        if (builders.valid()) builders.wait();
        if (writer.valid()) writer.wait();
        if (failure_) std::rethrow_exception(failure_);
        return count;
    }

private:
    // What a piece throws when another part of the conversion failed.
    struct Stopped {};

    struct BuildPiece {
        std::uint32_t batch;  // among the slab's batches
        std::size_t first;    // among the batch's blocks
        std::size_t count;
    };

    std::size_t batchBlocks(std::uint32_t batch) const {
        return std::size_t(std::min(batchRows_, blocksY_ - batch * batchRows_)) * blocksX_;
    }
    std::size_t piecesOfBatch(std::uint32_t batch) const {
        return (batchBlocks(batch) + kBlocksPerBuildPiece - 1) / kBlocksPerBuildPiece;
    }
    std::size_t piecesPerSlab() const { return mapPieces_ + buildPieces_.size(); }

    // Runs part of the work; its first failure is kept and stops the rest.
    template <typename Work>
    void guarded(Work work) {
        try {
            work();
        } catch (const Stopped&) {
            throw;
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!failure_) failure_ = std::current_exception();
            for (std::condition_variable* change : {&slabsChanged_, &batchBuilt_, &batchWritten_}) change->notify_all();
            throw;
        }
    }

    // Waits until ready() holds (under the lock), woken by change; throws
    // Stopped when the conversion failed meanwhile. Each kind of change has
    // its own condition, so that a batch written wakes only the builders
    // that wait for room and a batch built only the writer.
    template <typename Ready>
    void waitUntil(std::condition_variable& change, Ready ready) {
        std::unique_lock<std::mutex> hold(lock_);
        change.wait(hold, [&] { return failure_ || ready(); });
        if (failure_) throw Stopped();
    }

    void readSlabs() {
        for (std::uint32_t bz = 0; bz < blocksZ_; ++bz) {
            // The voxels of the slab before stay until it is mapped.
            if (bz > 0) waitUntil(slabsChanged_, [&] { return mapsLeft_[bz - 1] == 0; });
            brickfile::writeProgressLine(std::cout, 100 * bz / blocksZ_);
            if (raw_) continue;  // the mapping pieces read their voxels themselves
            const auto [first, layers] = slabOf(bz, volume_.depth);
            const void* voxels = held_.layers(first, layers);
            const std::lock_guard<std::mutex> hold(lock_);
            voxels_ = voxels;
            voxelsSlab_ = bz;
            slabsChanged_.notify_all();
        }
    }

    void build(std::size_t piece) {
        const std::uint32_t bz = std::uint32_t(piece / piecesPerSlab());
        const std::size_t inSlab = piece % piecesPerSlab();
        if (inSlab < mapPieces_)
            mapPiece(bz, inSlab);
        else
            buildPiece(bz, buildPieces_[inSlab - mapPieces_]);
    }

    // Maps a piece of the slab's voxels to w (reading them first, when the
    // pieces are read concurrently), once the slab before (which shares the
    // values w) is built and, else, once this thread has read the slab.
    void mapPiece(std::uint32_t bz, std::size_t piece) {
        waitUntil(slabsChanged_, [&] {
            return (bz == 0 || buildsLeft_[bz - 1] == 0) && (raw_ || (voxelsSlab_ == bz && voxels_));
        });
        const auto [firstLayer, layers] = slabOf(bz, volume_.depth);
        const std::size_t slabRows = std::size_t(volume_.height) * layers;
        const std::size_t first = piece * rowsPerMapPiece_;
        if (first < slabRows) {
            const std::size_t rows = std::min(rowsPerMapPiece_, slabRows - first);
            const std::size_t at = first * volume_.width, count = rows * volume_.width;
            const void* voxels = voxels_;
            if (raw_) {
                held_.readVoxels(volume_.layerVoxels() * firstLayer + at, count,
                                 raw_.get() + at * voxelBytes(volume_.type));
                voxels = raw_.get();
            }
            mapping_.map(voxels, at, count, w_.get());
            markNonZeroRuns(w_.get() + at, rows, volume_.width, runs_.get() + first * blocksX_);
        }
        const std::lock_guard<std::mutex> hold(lock_);
        if (--mapsLeft_[bz] == 0) slabsChanged_.notify_all();
    }

    // Builds a piece of a batch's records, once the slab is mapped and the
    // batch that used the buffer before is written.
    void buildPiece(std::uint32_t bz, const BuildPiece& piece) {
        const std::size_t batch = std::size_t(bz) * batchesPerSlab_ + piece.batch;
        waitUntil(slabsChanged_, [&] { return mapsLeft_[bz] == 0; });
        waitUntil(batchWritten_, [&] { return written_ + kBatchesHeld > batch; });
        const auto [first, layers] = slabOf(bz, volume_.depth);
        const WLayers slab{w_.get(), volume_.width, volume_.height, volume_.depth, first, layers, runs_.get()};
        RecordBatch& built = batches_[batch % kBatchesHeld];
        for (std::size_t i = piece.first; i < piece.first + piece.count; ++i) {
            const std::uint32_t bx = std::uint32_t(i % blocksX_);
            const std::uint32_t by = piece.batch * batchRows_ + std::uint32_t(i / blocksX_);
            DataCell cells[512];
            built.occupied[i] = blockCells(slab, bx, by, bz, cells);
            if (built.occupied[i]) encodeRecord({bx * 8, by * 8, bz * 8}, cells, &built.slots[i * kRecordBytes]);
        }
        const std::lock_guard<std::mutex> hold(lock_);
        if (--batchPiecesLeft_[batch] == 0) batchBuilt_.notify_all();
        if (--buildsLeft_[bz] == 0) slabsChanged_.notify_all();
    }

    std::uint32_t writeAll(filesafety::NewFile& file) {
        std::vector<iovec> pieces;
        std::uint32_t count = 0;
        for (std::size_t batch = 0; batch < batchPiecesLeft_.size(); ++batch) {
            waitUntil(batchBuilt_, [&] { return batchPiecesLeft_[batch] == 0; });
            count += writeBatch(batches_[batch % kBatchesHeld], batchBlocks(std::uint32_t(batch % batchesPerSlab_)),
                                file, pieces);
            const std::lock_guard<std::mutex> hold(lock_);
            ++written_;
            batchWritten_.notify_all();
        }
        return count;
    }

    HeldVoxels& held_;
    const VolumeDescription& volume_;
    const WMapping mapping_;
    const std::uint32_t blocksX_, blocksY_, blocksZ_;
    const std::uint32_t batchRows_;
    const std::uint32_t batchesPerSlab_;
    const std::size_t rowsPerMapPiece_;
    const std::size_t mapPieces_;
    std::vector<BuildPiece> buildPieces_;  // those of every slab
    const std::unique_ptr<float[]> w_;
    const std::unique_ptr<std::uint8_t[]> runs_;  // the marks of w_'s runs
    // The slab's voxels, read by the mapping pieces when they read them
    // concurrently; else nothing.
    const std::unique_ptr<unsigned char[]> raw_;
    std::vector<RecordBatch> batches_;

    // Under lock_:
    std::mutex lock_;
    std::condition_variable slabsChanged_;  // read, mapped or built
    std::condition_variable batchBuilt_;
    std::condition_variable batchWritten_;
    const void* voxels_ = nullptr;  // the voxels of slab voxelsSlab_
    std::uint32_t voxelsSlab_ = 0;
    std::vector<std::size_t> mapsLeft_;         // pieces per slab
    std::vector<std::size_t> buildsLeft_;       // pieces per slab
    std::vector<std::size_t> batchPiecesLeft_;  // pieces per batch (slab by slab)
    std::size_t written_ = 0;                   // batches
    std::exception_ptr failure_;
};

using BuiltRow = std::vector<std::pair<std::uint32_t, BrickRef<DataCell>>>;

// Rows of blocks built together: their bricks share one slab, and a slab of
// a few megabytes is faulted in as large pages.
constexpr std::size_t kRowsTogether = 16;

// The bricks of rows [first, first + count) (row = bz * blocksY + by), each
// with its block's x: the rows' cells are made first, then their non-empty
// blocks become bricks of one slab, whose pages are faulted in at once.
// Slabs and bricks belong to the thread that builds the rows until it is done.
void buildRows(const WLayers& all, std::uint32_t blocksX, std::uint32_t blocksY, std::size_t first, std::size_t count,
               BuiltRow* rows) {
    thread_local std::vector<DataCell> cells;
    cells.resize(count * blocksX * 512);
    std::vector<std::size_t> occupied;  // block indices among the rows' blocks
    for (std::size_t i = 0; i < count * blocksX; ++i) {
        const std::size_t row = first + i / blocksX;
        const std::uint32_t bx = std::uint32_t(i % blocksX);
        if (blockCells(all, bx, std::uint32_t(row % blocksY), std::uint32_t(row / blocksY), &cells[i * 512]))
            occupied.push_back(i);
    }
    brickfile::BrickSupply<DataCell> supply(occupied.size());
    for (std::size_t i : occupied) {
        DataBrick* brick = supply.take();
        std::copy_n(&cells[i * 512], 512, brick->cells);
        brick->completeFromLevelZero();
        rows[i / blocksX].emplace_back(std::uint32_t(i % blocksX), BrickRef<DataCell>::adopt(brick));
    }
}

}  // namespace

namespace {

// The blocks that may hold a brick: those with a w other than 0 in them or
// within one voxel of them (a gradient reaches that far), an upper bound
// of the bricks built, so that their memory is counted before they are made.
// Each block layer is scanned on its own thread and marks its own blocks.
std::uint64_t blocksThatMayHoldBricks(const WLayers& all) {
    const std::uint32_t blocksX = (all.width + 7) / 8, blocksY = (all.height + 7) / 8, blocksZ = (all.depth + 7) / 8;
    std::vector<std::uint64_t> counts(blocksZ);
    forEachInParallel(blocksZ, [&](std::size_t bz) {
        std::vector<char> marked(std::size_t(blocksX) * blocksY);
        const std::uint32_t z0 = bz == 0 ? 0 : std::uint32_t(bz) * 8 - 1;
        const std::uint32_t z1 = std::min(all.depth, std::uint32_t(bz) * 8 + 9);
        for (std::uint32_t z = z0; z < z1; ++z)
            for (std::uint32_t y = 0; y < all.height; ++y)
                for (std::uint32_t x = 0; x < all.width; ++x) {
                    if (all.at(x, y, z) == 0.0f) continue;
                    for (std::uint32_t by = (y == 0 ? 0 : (y - 1) / 8); by <= std::min(blocksY - 1, (y + 1) / 8); ++by)
                        for (std::uint32_t bx = (x == 0 ? 0 : (x - 1) / 8); bx <= std::min(blocksX - 1, (x + 1) / 8); ++bx)
                            marked[std::size_t(by) * blocksX + bx] = 1;
                }
        counts[bz] = std::uint64_t(std::count(marked.begin(), marked.end(), 1));
    });
    std::uint64_t total = 0;
    for (std::uint64_t count : counts) total += count;
    return total;
}

}  // namespace

// Rows of blocks are built on all threads, each into its own list; the
// bricks go into the volume afterwards, from this thread alone. Their
// memory is asked for first. A worker
// never touches the shared empty brick, whose count is a plain integer.
void loadLayers(Environment& environment, const WLayers& all, const Vector& scale) {
    brickvis::requireMemory(brickvis::multiplyBytes(blocksThatMayHoldBricks(all), sizeof(DataBrick)),
                            "the bricks of " + brickvis::describeVoxels(all.width, all.height, all.depth));
    DataVolume& volume = brickfile::makeNewVolume<DataCell>(environment, all.width, all.height, all.depth, scale);
    const std::uint32_t blocksX = volume.blocksX(), blocksY = volume.blocksY();
    const std::size_t rows = std::size_t(blocksY) * volume.blocksZ();
    std::vector<BuiltRow> built(rows);
    {
        const std::size_t groups = (rows + kRowsTogether - 1) / kRowsTogether;
        StageMeter progress("gradients and bricks", groups);
        forEachInParallel(
            groups,
            [&](std::size_t group) {
                const std::size_t first = group * kRowsTogether;
                buildRows(all, blocksX, blocksY, first, std::min(kRowsTogether, rows - first), &built[first]);
            },
            [&](std::size_t done) { progress.update(done); });
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint32_t by = std::uint32_t(row % blocksY), bz = std::uint32_t(row / blocksY);
        for (const auto& [bx, brick] : built[row]) volume.setBrick(bx * 8, by * 8, bz * 8, brick);
        built[row].clear();
    }
}

bool fitsInMemory(std::uint64_t bytes) {
    try {
        brickvis::requireMemory(bytes, "");
        return true;
    } catch (const brickvis::OutOfMemory&) {
        return false;
    }
}

// The marks of the runs of w (a 32nd of its bytes) are left to the margin
// requireMemory keeps.
std::uint64_t convertingBytes(const VolumeDescription& volume, bool readWhole) {
    const std::uint64_t slabVoxels = volume.layerVoxels() * slabLayers(volume);
    const std::uint64_t readersSlab = volume.access == VoxelAccess::Concurrent ? 0 : slabVoxels;
    const std::uint64_t voxels = brickvis::multiplyBytes(
        brickvis::addBytes(readWhole ? volume.voxels() : slabVoxels, readersSlab), voxelBytes(volume.type));
    const std::uint64_t batch = brickvis::multiplyBytes(brickvis::multiplyBytes((volume.width + 7) / 8, kRecordBytes), recordBatchRows(volume));
    return brickvis::addBytes(brickvis::addBytes(voxels, brickvis::multiplyBytes(slabVoxels, sizeof(float))), brickvis::multiplyBytes(batch, kBatchesHeld));
}

// Voxels held all at once are scanned in one go.
ValueRange rangeOfSource(HeldVoxels& voxels) {
    const VolumeDescription& volume = voxels.description();
    const std::uint32_t step = voxels.holdsAll() ? volume.depth : slabLayers(volume);
    ValueRange range;
    std::optional<StageMeter> progress;
    if (!voxels.whole()) progress.emplace("reading the range", volume.depth);
    for (std::uint32_t first = 0; first < volume.depth; first += step) {
        const std::uint32_t layers = std::min(step, volume.depth - first);
        range.include(rangeInParallel(voxels.layers(first, layers), volume.type, volume.layerVoxels() * layers));
        if (progress) progress->update(first + layers);
    }
    return range;
}

void convertSource(HeldVoxels& voxels, const ValueWindow& window, const Vector& scale, const std::string& brickFile) {
    const VolumeDescription& volume = voxels.description();
    brickfile::HeaderValues values;
    values.width = volume.width;
    values.height = volume.height;
    values.depth = volume.depth;
    values.scale = scale;
    const brickfile::PairWriter pair(brickFile, values);
    SlabConversion conversion(voxels, window);
    // The error line is written; the command ends with it.
    if (!pair.write([&](filesafety::NewFile& file) { return conversion.run(file); }))
        throw PluginFailure("writing " + brickFile);
}
