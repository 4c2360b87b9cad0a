#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "volume/BoundingBox.h"
#include "volume/DataCell.h"

// Under AddressSanitizer a brick released in a slab is poisoned, so that a
// use after its last release is caught as it would be for a brick of its own.
#if defined(__SANITIZE_ADDRESS__)
#define BRICKVIS_SLAB_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRICKVIS_SLAB_POISONING 1
#endif
#endif
#ifdef BRICKVIS_SLAB_POISONING
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace brickvis {

// One mapping that holds many bricks made together (the bricks of one
// import), so that filling a volume faults in a few large pages instead of
// every brick's own. It counts the bricks living in it, plus one while its
// maker still places bricks in it, and is unmapped when the count reaches 0.
// The count lives in the mapping, so a brick made by one library may be
// released by another, even after the first is unloaded.
class BrickSlab {
public:
    // A slab with room for count bricks of brickBytes each, its pages
    // already faulted in; nullptr when the mapping cannot be made.
    static BrickSlab* map(std::size_t count, std::size_t brickBytes) {
        const std::size_t bytes = kHeaderBytes + count * brickBytes;
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        // Both are advice: without them (an older kernel refuses the second)
        // the pages are faulted in one by one as they are touched.
        ::madvise(memory, bytes, MADV_HUGEPAGE);
        ::madvise(memory, bytes, MADV_POPULATE_WRITE);
        return new (memory) BrickSlab(bytes, count, brickBytes);
    }

    // Room for the next brick; nullptr when the slab is full.
    void* take() {
        if (used_ == capacity_) return nullptr;
        char* slot = reinterpret_cast<char*>(this) + kHeaderBytes + used_ * brickBytes_;
        ++used_;
        return slot;
    }
    // A brick made in the slab's room.
    void adopt() { ++live_; }
    // A brick of the slab is gone (its bytes, from room on, may no longer be
    // used); the slab goes with its last brick.
    void release(void* room, std::size_t bytes) {
        ASAN_POISON_MEMORY_REGION(room, bytes);
        release();
    }
    void release() {
        if (--live_ != 0) return;
        ASAN_UNPOISON_MEMORY_REGION(this, bytes_);
        ::munmap(this, bytes_);
    }

private:
    // Cells stay aligned to a cache line.
    static constexpr std::size_t kHeaderBytes = 64;

    BrickSlab(std::size_t bytes, std::size_t capacity, std::size_t brickBytes)
        : bytes_(bytes), capacity_(capacity), brickBytes_(brickBytes) {}

    std::size_t live_ = 1;
    std::size_t bytes_;
    std::size_t capacity_;
    std::size_t brickBytes_;
    std::size_t used_ = 0;
};

// The index among a brick's level-0 cells of the cell that stands for voxel
// (x, y, z) of a volume (x fastest, then y, then z).
inline std::uint32_t brickCellIndex(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (z % 8 * 8 + y % 8) * 8 + x % 8;
}

// Calls visit(i, x, y, z) for each level-0 cell i of the block at (bx, by,
// bz), with the voxel coordinates (x, y, z) it stands for.
template <typename Visit>
void forEachCellOfBlock(std::uint32_t bx, std::uint32_t by, std::uint32_t bz, Visit visit) {
    for (std::uint32_t i = 0; i < 512; ++i) visit(i, bx * 8 + i % 8, by * 8 + i / 8 % 8, bz * 8 + i / 64);
}

}  // namespace brickvis

// An immutable 8x8x8 block of cells with three reduced levels (585 cells in
// all), its extreme cells and the box spanned by its first and last non-empty
// cell. Bricks are shared through counted BrickRefs; the one empty brick of
// each cell type is persistent and lives as long as the module.
template <typename Cell>
struct Brick {
    static constexpr int kEdge = 8;
    static constexpr int kLevelZeroCells = 512;
    static constexpr int kCells = 585;
    static constexpr int kLevelStart[4] = {0, 512, 576, 584};

    // In a union, so that a brick whose level 0 is written into it (by a
    // read from a file) is not zero-filled first; every constructor writes
    // all 585 cells before the brick is shared.
    union {
        Cell cells[kCells];
    };
    Cell minimum;
    Cell maximum;
    BoundingBox box;
    std::int32_t refCount = 0;
    bool persistent = false;
    brickvis::BrickSlab* slab = nullptr;  // the slab holding the brick; nullptr for one of its own

    // Builds a brick from 512 level-0 cells (x fastest, then y, then z).
    explicit Brick(const Cell* levelZero) {
        for (int i = 0; i < kLevelZeroCells; ++i) cells[i] = levelZero[i];
        completeFromLevelZero();
    }

    // Bricks are shared through references, never copied: a copy would
    // claim the slab of the original.
    Brick(const Brick&) = delete;
    Brick& operator=(const Brick&) = delete;

    // A brick to be filled in place: the caller writes the 512 level-0 cells
    // into cells, then calls completeFromLevelZero before sharing it.
    struct LevelZeroToFill {};
    Brick(LevelZeroToFill, brickvis::BrickSlab* holder) : slab(holder) {}

    // Its extremes, box and reduced levels, from its level-0 cells.
    void completeFromLevelZero() {
        computeSummary();
        buildReducedLevels();
    }

    static Brick& emptyBrick() {
        static Brick* const empty = makeEmpty();
        return *empty;
    }

    static Vector cellPosition(int index) {
        return {float(index % 8), float((index / 8) % 8), float(index / 64)};
    }

private:
    Brick() {
        for (Cell& c : cells) c = brickvis::CellTraits<Cell>::zero();
        computeSummary();
    }

    static Brick* makeEmpty() {
        Brick* b = new Brick();
        b->persistent = true;
        return b;
    }

    // Strict comparisons keep the earliest cell on ties; the extremes are
    // tracked by index, and copied once at the end. The box is spanned by
    // the first and the last non-empty cell only; cells between them are not read.
    void computeSummary() {
        using Traits = brickvis::CellTraits<Cell>;
        int lowest = 0;
        int highest = 0;
        float low = Traits::ordering(cells[0]);
        float high = low;
        for (int i = 1; i < kLevelZeroCells; ++i) {
            const float value = Traits::ordering(cells[i]);
            if (value < low) {
                low = value;
                lowest = i;
            }
            if (high < value) {
                high = value;
                highest = i;
            }
        }
        minimum = cells[lowest];
        maximum = cells[highest];
        box = BoundingBox();
        for (int i = 0; i < kLevelZeroCells; ++i) {
            if (!brickvis::isEmptyCell(cells[i])) {
                box.unite(BoundingBox::point(cellPosition(i)));
                break;
            }
        }
        for (int i = kLevelZeroCells - 1; i >= 1; --i) {
            if (!brickvis::isEmptyCell(cells[i])) {
                box.unite(BoundingBox::point(cellPosition(i)));
                break;
            }
        }
    }

    // Each coarser cell is the finer cell at its even corner; no averaging.
    void buildReducedLevels() {
        for (int level = 0; level < 3; ++level) {
            const int fine = kEdge >> level;
            const int coarse = fine / 2;
            const Cell* from = cells + kLevelStart[level];
            Cell* to = cells + kLevelStart[level + 1];
            for (int z = 0; z < coarse; ++z)
                for (int y = 0; y < coarse; ++y)
                    for (int x = 0; x < coarse; ++x)
                        to[(z * coarse + y) * coarse + x] = from[(2 * z * fine + 2 * y) * fine + 2 * x];
        }
    }
};

// A counted reference to a brick. The default reference holds the empty brick.
template <typename Cell>
class BrickRef {
public:
    using BrickType = Brick<Cell>;

    BrickRef() : brick_(&BrickType::emptyBrick()) { ++brick_->refCount; }
    explicit BrickRef(const Cell* levelZero) : brick_(new BrickType(levelZero)) { brick_->refCount = 1; }
    // The first reference to a brick completed in place (completeFromLevelZero).
    static BrickRef adopt(BrickType* completed) { return BrickRef(completed, Adopting{}); }
    BrickRef(const BrickRef& other) : brick_(other.brick_) { ++brick_->refCount; }
    ~BrickRef() { release(); }

    BrickRef& operator=(const BrickRef& other) {
        if (brick_ == other.brick_) return *this;
        release();
        brick_ = other.brick_;
        ++brick_->refCount;
        return *this;
    }

    // The empty brick is taken before the old one is let go.
    void reset() {
        BrickType& empty = BrickType::emptyBrick();
        ++empty.refCount;
        release();
        brick_ = &empty;
    }

    const BrickType& operator*() const { return *brick_; }
    const BrickType* operator->() const { return brick_; }
    const BrickType* get() const { return brick_; }

private:
    struct Adopting {};
    BrickRef(BrickType* completed, Adopting) : brick_(completed) {
        brick_->refCount = 1;
        if (brick_->slab) brick_->slab->adopt();
    }

    void release() {
        if (brick_->refCount-- == 1 && !brick_->persistent) destroy(brick_);
    }

    static void destroy(BrickType* brick) {
        brickvis::BrickSlab* slab = brick->slab;
        if (!slab) {
            delete brick;
            return;
        }
        brick->~BrickType();
        slab->release(brick, sizeof(BrickType));
    }

    BrickType* brick_;
};

using DataBrick = Brick<DataCell>;
using SelectionBrick = Brick<float>;
