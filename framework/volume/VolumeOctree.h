#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "volume/Brick.h"

template <typename Cell>
class Volume;

template <typename Cell>
struct OctreeNode {
    Vector center;
    Vector size;
    Cell minimum = brickvis::CellTraits<Cell>::zero();
    Cell maximum = brickvis::CellTraits<Cell>::zero();
    BoundingBox box;  // box of the non-empty cells below, relative to center
};

// Complete min/max octree over a volume's bricks, one array in depth-first
// order (parent before children). A node at index k whose children's subtrees
// hold s nodes each has child i at k + 1 + i * s; leaves stand for one brick.
template <typename Cell>
class VolumeOctree {
public:
    using Node = OctreeNode<Cell>;

    // Allocates the tree for the volume's block counts; build() fills it.
    explicit VolumeOctree(const Volume<Cell>& owner)
        : volume_(&owner),
          nodeCount_(nodeCountFor(edgeFor(owner))),
          nodes_(new Node[nodeCount_]),
          edge_(edgeFor(owner)) {}

    VolumeOctree(const VolumeOctree& other, const Volume<Cell>& owner)
        : volume_(&owner), nodeCount_(other.nodeCount_), nodes_(new Node[nodeCount_]), edge_(other.edge_) {
        for (std::size_t i = 0; i < nodeCount_; ++i) nodes_[i] = other.nodes_[i];
    }

    void setOwner(const Volume<Cell>& owner) { volume_ = &owner; }

    void build() {
        Node& root = nodes_[0];
        const float rootEdge = float(edge_) * 8.0f;
        root.size = Vector(rootEdge, rootEdge, rootEdge);
        root.center = root.size * 0.5f;
        fill(0, rootSubtree());
    }

    // Every node as newly allocated, then built again.
    void rebuild() {
        for (std::size_t i = 0; i < nodeCount_; ++i) nodes_[i] = Node();
        build();
    }

    // Refreshes the leaf holding voxel (x, y, z) and the ancestors whose values
    // can change, stopping at the first one that comes out unchanged.
    void updateAt(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        const Vector p{double(x), double(y), double(z)};
        std::size_t path[kMaxDepth];
        std::size_t subtree[kMaxDepth];
        int depth = 0;
        std::size_t k = 0;
        std::size_t s = rootSubtree();
        while (s != 0) {
            path[depth] = k;
            subtree[depth] = s;
            ++depth;
            const Node& n = nodes_[k];
            const int i = (p.x >= n.center.x ? 1 : 0) | (p.y >= n.center.y ? 2 : 0) | (p.z >= n.center.z ? 4 : 0);
            k = k + 1 + i * s;
            s = (s - 1) / 8;
        }

        Node& leaf = nodes_[k];
        Node oldValues = leaf;
        setLeafFromBrick(leaf, volume_->brickAt(x, y, z));
        Node newValues = leaf;

        using Traits = brickvis::CellTraits<Cell>;
        while (depth > 0) {
            --depth;
            Node& n = nodes_[path[depth]];
            const bool minimumMovedIn = n.minimum == oldValues.minimum &&
                                        Traits::ordering(newValues.minimum) > Traits::ordering(oldValues.minimum);
            const bool maximumMovedIn = n.maximum == oldValues.maximum &&
                                        Traits::ordering(newValues.maximum) < Traits::ordering(oldValues.maximum);
            Node updated = n;
            if (minimumMovedIn || maximumMovedIn || newValues.box != oldValues.box) {
                combineChildren(updated, path[depth], subtree[depth]);
            } else {
                if (!(Traits::ordering(n.minimum) < Traits::ordering(newValues.minimum)))
                    updated.minimum = newValues.minimum;
                if (!(Traits::ordering(newValues.maximum) < Traits::ordering(n.maximum)))
                    updated.maximum = newValues.maximum;
            }
            oldValues = n;
            n.minimum = updated.minimum;
            n.maximum = updated.maximum;
            n.box = updated.box;
            newValues = n;
            if (newValues.minimum == oldValues.minimum && newValues.maximum == oldValues.maximum &&
                newValues.box == oldValues.box)
                return;
        }
    }

    // Bytes of the tree over bx x by x bz blocks; UINT64_MAX when they cannot be counted.
    static std::uint64_t bytesFor(std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
        const std::uint64_t nodes = countNodes(edgeForBlocks(bx, by, bz));
        return nodes > UINT64_MAX / sizeof(Node) ? UINT64_MAX : nodes * sizeof(Node);
    }

    std::size_t nodeCount() const { return nodeCount_; }
    const Node* nodes() const { return nodes_.get(); }
    const Node& root() const { return nodes_[0]; }

    // The volume's occupied box in voxel coordinates (empty stays empty).
    BoundingBox occupiedBox() const { return root().box.translated(root().center); }

private:
    // Edge of the root in blocks is at most 2^21: deeper trees cannot be counted.
    static constexpr int kMaxDepth = 32;

    static std::uint64_t powerOfTwoAtLeast(std::uint32_t blocks) {
        std::uint64_t g = 1;
        while (g < blocks) g <<= 1;
        return g;
    }

    static std::uint64_t edgeFor(const Volume<Cell>& v) { return edgeForBlocks(v.blocksX(), v.blocksY(), v.blocksZ()); }

    static std::uint64_t edgeForBlocks(std::uint32_t bx, std::uint32_t by, std::uint32_t bz) {
        std::uint64_t g = powerOfTwoAtLeast(bx);
        if (powerOfTwoAtLeast(by) > g) g = powerOfTwoAtLeast(by);
        if (powerOfTwoAtLeast(bz) > g) g = powerOfTwoAtLeast(bz);
        return g;
    }

    // g^3 + (g/2)^3 + ... + 1, or UINT64_MAX when it cannot be counted.
    static std::uint64_t countNodes(std::uint64_t g) {
        std::uint64_t total = 0;
        for (std::uint64_t e = g; e >= 1; e /= 2) {
            std::uint64_t cube = 0;
            if (__builtin_mul_overflow(e, e, &cube) || __builtin_mul_overflow(cube, e, &cube) ||
                __builtin_add_overflow(total, cube, &total))
                return UINT64_MAX;
        }
        return total;
    }

    // The node count, or the out-of-memory exception when it cannot be counted.
    static std::size_t nodeCountFor(std::uint64_t g) {
        const std::uint64_t total = countNodes(g);
        if (total > SIZE_MAX / sizeof(Node)) throw std::bad_alloc();
        return static_cast<std::size_t>(total);
    }

    std::size_t rootSubtree() const { return (nodeCount_ - 1) / 8; }

    void setLeafFromBrick(Node& leaf, const BrickRef<Cell>& brick) {
        leaf.minimum = brick->minimum;
        leaf.maximum = brick->maximum;
        leaf.box = brick->box.translated(-(leaf.size * 0.5f));
    }

    void fill(std::size_t k, std::size_t s) {
        Node& n = nodes_[k];
        if (s == 0) {
            const auto cx = static_cast<std::int64_t>(n.center.x);
            const auto cy = static_cast<std::int64_t>(n.center.y);
            const auto cz = static_cast<std::int64_t>(n.center.z);
            if (cx < 0 || cy < 0 || cz < 0 || cx >= volume_->width() || cy >= volume_->height() ||
                cz >= volume_->depth())
                return;
            setLeafFromBrick(n, volume_->brickAt(std::uint32_t(cx), std::uint32_t(cy), std::uint32_t(cz)));
            return;
        }
        const Vector half = n.size * 0.5f;
        const Vector q = half * 0.5f;
        for (int i = 0; i < 8; ++i) {
            Node& child = nodes_[k + 1 + i * s];
            child.center = n.center + childOffset(q, i);
            child.size = half;
            fill(k + 1 + i * s, (s - 1) / 8);
        }
        combineChildren(n, k, s);
    }

    static Vector childOffset(const Vector& q, int i) {
        return {(i & 1) ? q.x : -q.x, (i & 2) ? q.y : -q.y, (i & 4) ? q.z : -q.z};
    }

    // Extremes and box of node k from its eight children; ties keep the
    // lower-numbered child. The result goes to target, which may be node k.
    void combineChildren(Node& target, std::size_t k, std::size_t s) const {
        using Traits = brickvis::CellTraits<Cell>;
        const Vector center = nodes_[k].center;
        const Node& first = nodes_[k + 1];
        Cell minimum = first.minimum;
        Cell maximum = first.maximum;
        BoundingBox box = first.box.translated(first.center - center);
        for (int i = 1; i < 8; ++i) {
            const Node& child = nodes_[k + 1 + i * s];
            if (Traits::ordering(child.minimum) < Traits::ordering(minimum)) minimum = child.minimum;
            if (Traits::ordering(maximum) < Traits::ordering(child.maximum)) maximum = child.maximum;
            box.unite(child.box.translated(child.center - center));
        }
        target.minimum = minimum;
        target.maximum = maximum;
        target.box = box;
    }

    const Volume<Cell>* volume_;
    std::size_t nodeCount_;
    std::unique_ptr<Node[]> nodes_;
    std::uint64_t edge_;  // root edge in blocks
};
