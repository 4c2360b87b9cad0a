#pragma once

#include <cstdint>

#include "volume/BoundingBox.h"
#include "volume/DataCell.h"

namespace brickvis {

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

    Cell cells[kCells];
    Cell minimum;
    Cell maximum;
    BoundingBox box;
    std::int32_t refCount = 0;
    bool persistent = false;

    // Builds a brick from 512 level-0 cells (x fastest, then y, then z).
    explicit Brick(const Cell* levelZero) {
        for (int i = 0; i < kLevelZeroCells; ++i) cells[i] = levelZero[i];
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
        for (Cell& c : cells) c = CellTraits<Cell>::zero();
        computeSummary();
    }

    static Brick* makeEmpty() {
        Brick* b = new Brick();
        b->persistent = true;
        return b;
    }

    // Strict comparisons keep the earliest cell on ties. The box is spanned by
    // the first and the last non-empty cell only; cells between them are not read.
    void computeSummary() {
        using Traits = CellTraits<Cell>;
        minimum = maximum = cells[0];
        for (int i = 1; i < kLevelZeroCells; ++i) {
            if (Traits::ordering(cells[i]) < Traits::ordering(minimum)) minimum = cells[i];
            if (Traits::ordering(maximum) < Traits::ordering(cells[i])) maximum = cells[i];
        }
        box = BoundingBox();
        for (int i = 0; i < kLevelZeroCells; ++i) {
            if (!isEmptyCell(cells[i])) {
                box.unite(BoundingBox::point(cellPosition(i)));
                break;
            }
        }
        for (int i = kLevelZeroCells - 1; i >= 1; --i) {
            if (!isEmptyCell(cells[i])) {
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
    void release() {
        if (brick_->refCount-- == 1 && !brick_->persistent) delete brick_;
    }

    BrickType* brick_;
};

using DataBrick = Brick<DataCell>;
using SelectionBrick = Brick<float>;

}  // namespace brickvis
