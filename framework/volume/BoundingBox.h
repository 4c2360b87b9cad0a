#pragma once

#include "math/Matrix.h"
#include "math/Vector.h"

// Axis-aligned box, min then max. Empty when min > max on some axis; the
// default box is the empty one with the largest finite floats as its corners.
struct BoundingBox {
    static constexpr float kLargest = 3.4028235e38f;

    Vector min{kLargest, kLargest, kLargest};
    Vector max{-kLargest, -kLargest, -kLargest};

    BoundingBox() = default;
    BoundingBox(const Vector& lo, const Vector& hi) : min(lo), max(hi) {}
    static BoundingBox point(const Vector& p) { return {p, p}; }

    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }

    bool operator==(const BoundingBox& b) const { return min == b.min && max == b.max; }
    bool operator!=(const BoundingBox& b) const { return !(*this == b); }

    // Strict comparisons: on equality the box keeps its own value.
    void unite(const BoundingBox& other) {
        if (isEmpty() && other.isEmpty()) return;
        if (other.min.x < min.x) min.x = other.min.x;
        if (other.min.y < min.y) min.y = other.min.y;
        if (other.min.z < min.z) min.z = other.min.z;
        if (max.x < other.max.x) max.x = other.max.x;
        if (max.y < other.max.y) max.y = other.max.y;
        if (max.z < other.max.z) max.z = other.max.z;
    }

    BoundingBox translated(const Vector& v) const {
        if (isEmpty()) return *this;
        return {min + v, max + v};
    }

    // The geometric operations below do not test for emptiness: an empty box
    // yields infinities and NaNs, which callers may have to expect.
    Vector center() const { return (min + max) * 0.5f; }
    Vector extent() const { return max - min; }
    double radius() const { return extent().length() * 0.5; }

    Vector corner(int i) const {
        const Vector bits(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        return min + extent() * bits;
    }

    Vector projectedMin(const Matrix& m) const { return projectedExtreme(m, true); }
    Vector projectedMax(const Matrix& m) const { return projectedExtreme(m, false); }

private:
    Vector projectedExtreme(const Matrix& m, bool smallest) const {
        Vector r = m.transformPoint(corner(0));
        for (int i = 1; i < 8; ++i) {
            const Vector p = m.transformPoint(corner(i));
            const auto better = [smallest](float candidate, float current) {
                return smallest ? candidate < current : candidate > current;
            };
            if (better(p.x, r.x)) r.x = p.x;
            if (better(p.y, r.y)) r.y = p.y;
            if (better(p.z, r.z)) r.z = p.z;
        }
        return r;
    }
};
