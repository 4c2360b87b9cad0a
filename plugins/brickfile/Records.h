#pragma once

// The records of a brick file: a plain sequence of little-endian records,
// each the x, y and z of a brick's origin as uint32 and then the brick's 512
// level-0 cells. Records are moved between files and bricks in batches, one
// readv or writev per batch whose pieces are the records' origins and the
// bricks' level-0 cells, so that the bytes are copied once, between the file
// and the bricks. Read bricks come from one slab whose pages are faulted in
// together.

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "filesafety/Descriptor.h"
#include "volume/Brick.h"

namespace brickfile {

// ---- the record ----

constexpr std::size_t kOriginBytes = 12;

template <typename Cell>
constexpr std::size_t kCellBytes = Brick<Cell>::kLevelZeroCells * sizeof(Cell);

template <typename Cell>
constexpr std::size_t kRecordBytes = kOriginBytes + kCellBytes<Cell>;

static_assert(kRecordBytes<DataCell> == 8204 && kRecordBytes<float> == 2060, "record lengths of the format");

inline void storeLittleEndian(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t loadLittleEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Cells are 32-bit floats throughout; on a big-endian host every word is
// swapped in place, on a little-endian host the bytes are the file's already.
template <typename Cell>
void swapCellsToOrFromLittleEndian(Cell* cells) {
    static_assert(sizeof(Cell) % 4 == 0, "cells are made of 32-bit floats");
    if (filesafety::kHostIsLittleEndian) return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(cells);
    for (std::size_t i = 0; i < kCellBytes<Cell>; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + i, &word, 4);
    }
}

struct Origin {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

inline void encodeOrigin(const Origin& o, unsigned char* bytes) {
    storeLittleEndian(o.x, bytes);
    storeLittleEndian(o.y, bytes + 4);
    storeLittleEndian(o.z, bytes + 8);
}

// ---- records in batches ----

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
        if constexpr (filesafety::kHostIsLittleEndian) return const_cast<Cell*>(brick.cells);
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

// ---- progress ----

// The progress line of a loop over records or brick positions: "  "
// percent " %" and a carriage return, left in the stream buffer: the lines
// overwrite each other on a terminal and are not flushed one by one.
inline void writeProgressLine(std::ostream& out, std::uint32_t percent) { out << "  " << percent << " %\r"; }

}  // namespace brickfile
