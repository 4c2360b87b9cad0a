#pragma once

// Brick records moved between files and bricks in batches, one readv or
// writev per batch whose pieces are the records' origins and the bricks'
// level-0 cells, so that the bytes are copied once, between the file and
// the bricks. Read bricks come from one slab whose pages are faulted in
// together.

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brickfile/BrickFile.h"
#include "filesafety/Descriptor.h"
#include "volume/Brick.h"

namespace brickfile {

// Large enough that a record loop makes few system calls.
constexpr std::size_t kStreamBufferBytes = std::size_t(1) << 20;

// The buffer of a library's brick file stream: one import or export runs at
// a time, so it is allocated once and reused, like the record buffer.
inline char* sharedStreamBuffer() {
    static char* const buffer = new char[kStreamBufferBytes];
    return buffer;
}

// Hands out bricks to be filled in place, from one slab while it has room
// and one by one after that. A brick handed out and not adopted by a
// reference goes back with giveBack and is handed out again.
template <typename Cell>
class BrickSupply {
public:
    using BrickType = Brick<Cell>;

    // Room for count bricks in one slab; without a slab every brick is one
    // allocation of its own.
    explicit BrickSupply(std::size_t count) : slab_(count > 0 ? brickvis::BrickSlab::map(count, sizeof(BrickType)) : nullptr) {}
    ~BrickSupply() {
        for (BrickType* brick : spare_) discard(brick);
        if (slab_) slab_->release();
    }
    BrickSupply(const BrickSupply&) = delete;
    BrickSupply& operator=(const BrickSupply&) = delete;

    BrickType* take() {
        if (!spare_.empty()) {
            BrickType* brick = spare_.back();
            spare_.pop_back();
            return brick;
        }
        void* room = slab_ ? slab_->take() : nullptr;
        if (room) return new (room) BrickType(typename BrickType::LevelZeroToFill{}, slab_);
        return new BrickType(typename BrickType::LevelZeroToFill{}, nullptr);
    }

    void giveBack(BrickType* brick) { spare_.push_back(brick); }

private:
    static void discard(BrickType* brick) {
        if (brick->slab)
            brick->~BrickType();
        else
            delete brick;
    }

    brickvis::BrickSlab* slab_;
    std::vector<BrickType*> spare_;
};

// The records of a brick file, read in batches into bricks of a BrickSupply.
template <typename Cell>
class RecordInput {
public:
    using BrickType = Brick<Cell>;

    struct Record {
        Origin origin;
        BrickType* brick;  // its level-0 cells filled, the rest still to be completed
    };

    // expected: the records the file holds by its size, so that the last
    // batches take no more bricks than there are records to read.
    RecordInput(int fd, BrickSupply<Cell>& supply, std::uint64_t expected)
        : fd_(fd), supply_(supply), expected_(expected) {}
    ~RecordInput() {
        for (std::size_t i = next_; i < filled_; ++i) supply_.giveBack(pending_[i].brick);
    }
    RecordInput(const RecordInput&) = delete;
    RecordInput& operator=(const RecordInput&) = delete;

    // The next complete record; false at the end of the file (or at a read
    // error, failed()). The caller adopts the record's brick or gives it back.
    bool next(Record& record) {
        if (next_ == filled_ && !readBatch()) return false;
        const Pending& p = pending_[next_++];
        record.origin = {loadLittleEndian(p.origin), loadLittleEndian(p.origin + 4), loadLittleEndian(p.origin + 8)};
        swapCellsToOrFromLittleEndian(p.brick->cells);
        record.brick = p.brick;
        return true;
    }

    bool failed() const { return failed_; }
    // Bytes read from the file so far.
    std::uint64_t consumed() const { return consumed_; }

private:
    // Records per readv: two pieces each, well below IOV_MAX, and a batch of
    // data records (half a MiB) stays in the cache while its bricks are completed.
    static constexpr std::size_t kBatch = 64;

    struct Pending {
        unsigned char origin[kOriginBytes];
        BrickType* brick;
    };

    // Fills the next batch; false when it holds no complete record.
    bool readBatch() {
        if (ended_) return false;
        const std::size_t batch = batchSize();
        iovec pieces[2 * kBatch];
        // filled_ counts the bricks held, so that they go back also when
        // taking one fails.
        next_ = filled_ = 0;
        for (std::size_t i = 0; i < batch; ++i, ++filled_) {
            pending_[i].brick = supply_.take();
            pieces[2 * i] = {pending_[i].origin, kOriginBytes};
            pieces[2 * i + 1] = {pending_[i].brick->cells, kCellBytes<Cell>};
        }
        const std::size_t got = filesafety::readAllPieces(fd_, pieces, 2 * batch, failed_);
        consumed_ += got;
        const std::size_t complete = got / kRecordBytes<Cell>;
        for (std::size_t i = complete; i < batch; ++i) supply_.giveBack(pending_[i].brick);
        filled_ = complete;
        records_ += complete;
        if (got < batch * kRecordBytes<Cell>) ended_ = true;
        return complete > 0;
    }

    // At least one record, to find the end of a file that has grown.
    std::size_t batchSize() const {
        const std::uint64_t left = expected_ > records_ ? expected_ - records_ : 1;
        return left < kBatch ? std::size_t(left) : kBatch;
    }

    int fd_;
    BrickSupply<Cell>& supply_;
    Pending pending_[kBatch];
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t expected_;
    std::uint64_t records_ = 0;
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// Records written in batches from the bricks themselves.
template <typename Cell>
class RecordOutput {
public:
    explicit RecordOutput(filesafety::NewFile& file) : file_(file) {}

    // The brick must stay alive and unchanged until finish.
    void add(const Origin& origin, const Brick<Cell>& brick) {
        encodeOrigin(origin, origins_[count_]);
        pieces_[2 * count_] = {origins_[count_], kOriginBytes};
        pieces_[2 * count_ + 1] = {cellsOf(brick), kCellBytes<Cell>};
        if (++count_ == kBatch) flush();
    }

    void finish() { flush(); }

private:
    static constexpr std::size_t kBatch = 64;

    // The file's bytes of the cells: the brick's own on a little-endian
    // host, a swapped copy on a big-endian one.
    void* cellsOf(const Brick<Cell>& brick) {
        if constexpr (kHostIsLittleEndian) return const_cast<Cell*>(brick.cells);
        if (swapped_.empty()) swapped_.resize(kBatch * Brick<Cell>::kLevelZeroCells);
        Cell* copy = &swapped_[count_ * Brick<Cell>::kLevelZeroCells];
        std::copy(brick.cells, brick.cells + Brick<Cell>::kLevelZeroCells, copy);
        swapCellsToOrFromLittleEndian(copy);
        return copy;
    }

    void flush() {
        if (count_ > 0) file_.write(pieces_, 2 * count_);
        count_ = 0;
    }

    filesafety::NewFile& file_;
    unsigned char origins_[kBatch][kOriginBytes];
    iovec pieces_[2 * kBatch];
    std::vector<Cell> swapped_;
    std::size_t count_ = 0;
};

}  // namespace brickfile
