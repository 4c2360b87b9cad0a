/*
 * Builds, combines, applies and inverts 4x4 transforms. The static builders start from the
 * identity and fill in a few elements; translate and scale multiply such a matrix onto the right
 * of the current one, so the step added last is the first to act on a point. Sums run in double
 * and are stored as float. The in-place forms compute a complete new matrix before they overwrite
 * this one.
 */
#pragma once

#include "math/Vector.h"

// 4x4 float matrix in column-major order (element row r, column c at 4c + r),
// the layout glMultMatrixf takes. Matrices act on column vectors.
struct Matrix {
    // Listed column by column, so the last four values are the fourth column, which holds the
    // translation. A default-constructed matrix is the identity, and the builders rely on that.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // The index is the flat 4c + r, not a row, and is not checked: it must lie in 0 to 15.
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    const float* data() const { return m; }

    // Exact float comparison without tolerance: 0 and -0 are equal, while a matrix holding a NaN
    // is unequal even to itself.
    bool operator==(const Matrix& b) const {
        for (int i = 0; i < 16; ++i)
            if (m[i] != b.m[i]) return false;
        return true;
    }
    bool operator!=(const Matrix& b) const { return !(*this == b); }

    void identity() { *this = Matrix(); }

    static Matrix translation(const Vector& v) {
        Matrix t;
        t.m[12] = v.x;
        t.m[13] = v.y;
        t.m[14] = v.z;
        return t;
    }

    // A zero component makes the matrix singular, so its inverse is not finite.
    static Matrix scaling(const Vector& v) {
        Matrix s;
        s.m[0] = v.x;
        s.m[5] = v.y;
        s.m[10] = v.z;
        return s;
    }

    // Each element is one four-term sum in double, rounded once.
    Matrix operator*(const Matrix& b) const {
        // The result goes into a separate matrix because every element of both operands is still
        // being read; b may be this matrix.
        Matrix r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                r.m[4 * c + row] = static_cast<float>(
                    double(m[row]) * b.m[4 * c] + double(m[4 + row]) * b.m[4 * c + 1] +
                    double(m[8 + row]) * b.m[4 * c + 2] + double(m[12 + row]) * b.m[4 * c + 3]);
        return r;
    }

    // The offset is measured in the units before this matrix acts: scaling by 2 and then
    // translating by (1, 0, 0) stores 2 in m[12], so the point (0, 0, 0) lands at x = 2.
    Matrix translated(const Vector& v) const { return *this * translation(v); }
    Matrix& translate(const Vector& v) { return *this = translated(v); }
    Matrix scaled(const Vector& v) const { return *this * scaling(v); }
    Matrix& scale(const Vector& v) { return *this = scaled(v); }

    // Homogeneous point transform; no test of w, so w = 0 gives non-finite results.
    Vector transformPoint(const Vector& p) const {
        // The point's own fourth coordinate is taken as 1, so m[12] to m[15] are added unscaled.
        // With a bottom row of 0, 0, 0, 1, w is 1 and the division changes nothing.
        const double w = double(m[3]) * p.x + double(m[7]) * p.y + double(m[11]) * p.z + m[15];
        const float q = static_cast<float>(1.0 / w);
        return {(double(m[0]) * p.x + double(m[4]) * p.y + double(m[8]) * p.z + m[12]) * q,
                (double(m[1]) * p.x + double(m[5]) * p.y + double(m[9]) * p.z + m[13]) * q,
                (double(m[2]) * p.x + double(m[6]) * p.y + double(m[10]) * p.z + m[14]) * q};
    }

    // Closed-form adjugate over determinant: straight-line arithmetic with one
    // division and no singularity test (a singular matrix gives infinities and NaNs).
    Matrix inverse() const {
        const double a[16] = {m[0], m[1], m[2],  m[3],  m[4],  m[5],  m[6],  m[7],
                              m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
        // Same column-major layout as m. The element at row r, column c is the signed 3x3
        // determinant left when row c and column r of the source are dropped; each group of four
        // assignments below fills one row.
        double inv[16];
        inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
                 a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
        inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
                 a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
        inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
                 a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
        inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
                  a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
        inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
                 a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
        inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
                 a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
        inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
                 a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
        inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
                  a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
        inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] +
                 a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
        inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
                 a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
        inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
                  a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
        inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
                  a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
        inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
                 a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
        inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] +
                 a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
        inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] -
                  a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
        inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] +
                  a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];

        // Expands along the source's first column, reusing the first row of inv. For scaling by
        // (2, 4, 5), inv[0] is 20 and det is 2 * 20 = 40, so r.m[0] becomes 20 / 40 = 0.5.
        const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
        const double k = 1.0 / det;
        Matrix r;
        for (int i = 0; i < 16; ++i) r.m[i] = static_cast<float>(inv[i] * k);
        return r;
    }
    Matrix& invert() { return *this = inverse(); }
};
