#pragma once

#include <cmath>

#include "math/Matrix.h"
#include "math/Vector.h"

// Rotation quaternion (x, y, z vector part, w scalar part). Every operation
// that makes a new quaternion normalises it, except that a zero-length (or
// NaN) quaternion stays as it is: the default all-zero value means "no
// rotation" and its rotation matrix is the identity. Expressions are
// evaluated in double and rounded to float when a component is stored.
struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Quaternion() = default;
    Quaternion(const Vector& v, float scalar) : x(v.x), y(v.y), z(v.z), w(scalar) { normalize(); }

    // The rotation of the upper-left 3x3 part of m.
    explicit Quaternion(const Matrix& m) : Quaternion(fromRotationPart(m)) {}

    bool operator==(const Quaternion& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
    bool operator!=(const Quaternion& b) const { return !(*this == b); }

    Vector vectorPart() const { return {x, y, z}; }

    void normalize() {
        const double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z + double(w) * w);
        if (!(len > 0.0)) return;
        const double k = 1.0 / len;
        x = float(x * k);
        y = float(y * k);
        z = float(z * k);
        w = float(w * k);
    }
    Quaternion normalized() const {
        Quaternion q = *this;
        q.normalize();
        return q;
    }

    Quaternion conjugate() const { return Quaternion(-vectorPart(), w); }

    // Hamilton product: w = a.w b.w - a.v.b.v, v = a.v x b.v + a.v b.w + b.v a.w.
    Quaternion operator*(const Quaternion& b) const {
        const double sw = double(w) * b.w - (double(x) * b.x + double(y) * b.y + double(z) * b.z);
        const Vector v = vectorPart().cross(b.vectorPart()) + vectorPart() * b.w + b.vectorPart() * w;
        return Quaternion(v, float(sw));
    }

    // v turned by this rotation; the length of v is kept.
    Vector rotate(const Vector& v) const {
        const Quaternion r = (*this * Quaternion(v, 0.0f)) * conjugate();
        const double len = v.length();
        return {r.x * len, r.y * len, r.z * len};
    }

    // Computed from the components as they are, without normalising first.
    Matrix rotationMatrix() const {
        const double qx = x, qy = y, qz = z, qw = w;
        Matrix r;
        r[0] = float(1.0 - 2.0 * (qy * qy + qz * qz));
        r[1] = float(2.0 * (qx * qy + qw * qz));
        r[2] = float(2.0 * (qx * qz - qw * qy));
        r[4] = float(2.0 * (qx * qy - qw * qz));
        r[5] = float(1.0 - 2.0 * (qx * qx + qz * qz));
        r[6] = float(2.0 * (qy * qz + qw * qx));
        r[8] = float(2.0 * (qx * qz + qw * qy));
        r[9] = float(2.0 * (qy * qz - qw * qx));
        r[10] = float(1.0 - 2.0 * (qx * qx + qy * qy));
        return r;
    }

private:
    // Trace form when the trace is positive, otherwise the form built on the
    // largest diagonal element (earlier elements win ties).
    static Quaternion fromRotationPart(const Matrix& m) {
        const double t = 1.0 + double(m[0]) + m[5] + m[10];
        if (t > 0.0) {
            const double s = 0.5 / std::sqrt(t);
            return Quaternion(Vector((double(m[6]) - m[9]) * s, (double(m[8]) - m[2]) * s,
                                     (double(m[1]) - m[4]) * s),
                              float(0.25 / s));
        }
        if (m[0] >= m[5] && m[0] >= m[10]) {
            const double r = std::sqrt(1.0 + m[0] - m[5] - m[10]);
            const double k = 1.0 / (2.0 * r);
            return Quaternion(Vector(r / 2.0, (double(m[4]) + m[1]) * k, (double(m[8]) + m[2]) * k),
                              float((double(m[6]) - m[9]) * k));
        }
        if (m[5] >= m[10]) {
            const double r = std::sqrt(1.0 + m[5] - m[0] - m[10]);
            const double k = 1.0 / (2.0 * r);
            return Quaternion(Vector((double(m[4]) + m[1]) * k, r / 2.0, (double(m[9]) + m[6]) * k),
                              float((double(m[8]) - m[2]) * k));
        }
        const double r = std::sqrt(1.0 + m[10] - m[0] - m[5]);
        const double k = 1.0 / (2.0 * r);
        return Quaternion(Vector((double(m[8]) + m[2]) * k, (double(m[9]) + m[6]) * k, r / 2.0),
                          float((double(m[1]) - m[4]) * k));
    }
};
