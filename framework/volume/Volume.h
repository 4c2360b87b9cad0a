#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "volume/Brick.h"
#include "volume/MemoryBudget.h"
#include "volume/VolumeOctree.h"

namespace brickvis {

// "W x H x D", the size of a grid as messages write it; compact, "WxHxD".
inline std::string describeSize(std::uint64_t w, std::uint64_t h, std::uint64_t d, bool compact = false) {
    const char* by = compact ? "x" : " x ";
    return std::to_string(w) + by + std::to_string(h) + by + std::to_string(d);
}

// "W x H x D voxels", for messages.
inline std::string describeVoxels(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    return describeSize(w, h, d) + " voxels";
}

}  // namespace brickvis

// A voxel grid stored as a grid of 8x8x8 bricks with a min/max octree over
// them. The brick at block (bx, by, bz) stands at (bz * blocksY + by) * blocksX + bx.
template <typename Cell>
class Volume {
public:
    using Ref = BrickRef<Cell>;
    using Octree = VolumeOctree<Cell>;

    Volume() : octree_(std::make_unique<Octree>(*this)) { octree_->build(); }

    // A copy shares the bricks through their counts; its octree refers to the copy.
    Volume(const Volume& other)
        : hostWord(other.hostWord),
          width_(other.width_),
          height_(other.height_),
          depth_(other.depth_),
          blocksX_(other.blocksX_),
          blocksY_(other.blocksY_),
          blocksZ_(other.blocksZ_),
          hostInt(other.hostInt),
          scale(other.scale),
          bricks_(copyBricks(other)),
          octree_(std::make_unique<Octree>(*other.octree_, *this)),
          brickModified(other.brickModified),
          modified(other.modified),
          resized(other.resized),
          brickCount_(other.brickCount_) {}

    // A moved-from volume may only be destroyed or assigned to.
    Volume(Volume&& other) noexcept { swapWith(other); }

    Volume& operator=(const Volume& other) {
        if (this != &other) {
            Volume copy(other);
            swapWith(copy);
        }
        return *this;
    }

    Volume& operator=(Volume&& other) noexcept {
        if (this != &other) swapWith(other);
        return *this;
    }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t depth() const { return depth_; }
    std::uint32_t blocksX() const { return blocksX_; }
    std::uint32_t blocksY() const { return blocksY_; }
    std::uint32_t blocksZ() const { return blocksZ_; }
    std::size_t brickCount() const { return brickCount_; }
    const Octree& octree() const { return *octree_; }
    BoundingBox occupiedBox() const { return octree_->occupiedBox(); }

    // Sets new dimensions and an all-empty grid. The new grid and octree are
    // made before anything is replaced or printed, so a volume too large for
    // the process (the standard out-of-memory exception) leaves it as it was.
    void resize(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        if (hasDimensions(w, h, d)) return;
        brickvis::requireMemory(bytesFor(w, h, d), "a volume of " + brickvis::describeVoxels(w, h, d));
        Volume next = withEmptyGrid(w, h, d);
        adoptGrid(next);
    }

    bool hasDimensions(std::uint32_t w, std::uint32_t h, std::uint32_t d) const {
        return w == width_ && h == height_ && d == depth_;
    }

    // Bytes of the grid, change flags and octree of a w x h x d volume;
    // UINT64_MAX when they cannot be counted.
    static std::uint64_t bytesFor(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        const std::uint64_t bricks = bricksFor(w, h, d);
        return brickvis::addBytes(brickvis::addBytes(brickvis::multiplyBytes(bricks, sizeof(Ref)), bricks / 8),
                        Octree::bytesFor(blocksFor(w), blocksFor(h), blocksFor(d)));
    }

    // Block positions of a w x h x d volume; UINT64_MAX when they cannot be counted.
    static std::uint64_t bricksFor(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        return brickvis::multiplyBytes(brickvis::multiplyBytes(blocksFor(w), blocksFor(h)), blocksFor(d));
    }

    // A volume of w x h x d voxels whose every brick is the empty one, made
    // without a message. The caller has counted bytesFor against the memory
    // the process can get (requireMemory).
    static Volume withEmptyGrid(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
        Volume next;
        next.width_ = w;
        next.height_ = h;
        next.depth_ = d;
        next.blocksX_ = blocksFor(w);
        next.blocksY_ = blocksFor(h);
        next.blocksZ_ = blocksFor(d);
        next.brickCount_ = countBricks(next.blocksX_, next.blocksY_, next.blocksZ_);
        next.octree_ = std::make_unique<Octree>(next);
        next.bricks_.reset(new Ref[next.brickCount_]);
        next.octree_->build();
        next.brickModified.assign(next.brickCount_, true);
        return next;
    }

    // Takes the dimensions and grid of a volume made by withEmptyGrid, with
    // the messages of a resize.
    void adoptGrid(Volume& next) {
        std::cout << "Resizing volume ..." << std::endl;
        std::cout << "Volume dimensions: (" << next.width_ << "," << next.height_ << "," << next.depth_ << ")"
                  << std::endl;
        std::cout << "Volume blocks: (" << next.blocksX_ << "," << next.blocksY_ << "," << next.blocksZ_ << ")"
                  << std::endl;
        swapGrid(next);
        modified = true;
        resized = true;
        hostInt = 0;
        std::cout << "Success resizing volume." << std::endl;
    }

    // Every position gets the empty brick; the dimensions stay. The octree is
    // rebuilt in place, so clearing allocates nothing and cannot fail, and an
    // import that clears a freshly resized volume never holds two octrees.
    void clear() {
        for (std::size_t i = 0; i < brickCount_; ++i) {
            bricks_[i].reset();
            brickModified[i] = true;
        }
        octree_->rebuild();
        modified = true;
    }

    // Coordinates wrap around the dimensions; the volume must not be zero-sized.
    const Ref& brickAt(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return bricks_[blockIndex(x % width_, y % height_, z % depth_)];
    }

    bool contains(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return x < width_ && y < height_ && z < depth_;
    }

    // Calls visit(bx, by, bz, brick) for every block of the grid, z outermost
    // and x innermost, with the brick stored there.
    template <typename Visit>
    void forEachBlock(Visit visit) const {
        for (std::uint32_t bz = 0; bz < blocksZ_; ++bz)
            for (std::uint32_t by = 0; by < blocksY_; ++by)
                for (std::uint32_t bx = 0; bx < blocksX_; ++bx)
                    visit(bx, by, bz, *bricks_[(std::size_t(bz) * blocksY_ + by) * blocksX_ + bx]);
    }

    // Stores the brick at the block holding voxel (x, y, z); ignored outside the volume.
    void setBrick(std::uint32_t x, std::uint32_t y, std::uint32_t z, const Ref& ref) {
        if (x >= width_ || y >= height_ || z >= depth_) return;
        const std::size_t index = blockIndex(x, y, z);
        bricks_[index] = ref;
        octree_->updateAt(x, y, z);
        brickModified[index] = true;
        modified = true;
    }

private:
    static std::uint32_t blocksFor(std::uint32_t voxels) { return voxels / 8 + (voxels % 8 != 0 ? 1 : 0); }

    static std::size_t countBricks(std::uint64_t bx, std::uint64_t by, std::uint64_t bz) {
        std::uint64_t n = 0;
        if (__builtin_mul_overflow(bx, by, &n) || __builtin_mul_overflow(n, bz, &n) ||
            n > SIZE_MAX / sizeof(Ref))
            throw std::bad_alloc();
        return static_cast<std::size_t>(n);
    }

    std::size_t blockIndex(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return (std::size_t(z / 8) * blocksY_ + y / 8) * blocksX_ + x / 8;
    }

    static std::unique_ptr<Ref[]> copyBricks(const Volume& other) {
        std::unique_ptr<Ref[]> bricks(new Ref[other.brickCount_]);
        for (std::size_t i = 0; i < other.brickCount_; ++i) bricks[i] = other.bricks_[i];
        return bricks;
    }

    void swapWith(Volume& other) noexcept {
        std::swap(hostWord, other.hostWord);
        std::swap(hostInt, other.hostInt);
        std::swap(scale, other.scale);
        std::swap(modified, other.modified);
        std::swap(resized, other.resized);
        swapGrid(other);
    }

    // Dimensions, bricks, change flags and octree; each octree keeps pointing at its owner.
    void swapGrid(Volume& other) noexcept {
        brickModified.swap(other.brickModified);
        std::swap(width_, other.width_);
        std::swap(height_, other.height_);
        std::swap(depth_, other.depth_);
        std::swap(blocksX_, other.blocksX_);
        std::swap(blocksY_, other.blocksY_);
        std::swap(blocksZ_, other.blocksZ_);
        std::swap(brickCount_, other.brickCount_);
        bricks_.swap(other.bricks_);
        octree_.swap(other.octree_);
        if (octree_) octree_->setOwner(*this);
        if (other.octree_) other.octree_->setOwner(other);
    }

    // The fields in the order the host shares them; brickCount_ comes last.
public:
    std::uint32_t hostWord = 0;  // the host's own; no operation here reads it

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t depth_ = 0;
    std::uint32_t blocksX_ = 0;
    std::uint32_t blocksY_ = 0;
    std::uint32_t blocksZ_ = 0;

public:
    std::int32_t hostInt = 0;  // the host's own; reset to 0 by resize
    Vector scale{1.0f, 1.0f, 1.0f};

private:
    std::unique_ptr<Ref[]> bricks_;
    std::unique_ptr<Octree> octree_;

public:
    std::vector<bool> brickModified;
    bool modified = false;
    bool resized = false;

private:
    std::size_t brickCount_ = 0;
};

using DataVolume = Volume<DataCell>;
using SelectionVolume = Volume<float>;
