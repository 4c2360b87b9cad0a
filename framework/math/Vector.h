#pragma once

#include <cmath>

// Three-component float vector. Every expression is evaluated in double
// precision and rounded to float only when a component is stored, so sums of
// products lose no more than one rounding.
struct Vector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vector() = default;
    constexpr Vector(double vx, double vy, double vz)
        : x(static_cast<float>(vx)), y(static_cast<float>(vy)), z(static_cast<float>(vz)) {}

    Vector operator+(const Vector& b) const { return {double(x) + b.x, double(y) + b.y, double(z) + b.z}; }
    Vector operator-(const Vector& b) const { return {double(x) - b.x, double(y) - b.y, double(z) - b.z}; }
    Vector operator-() const { return {-x, -y, -z}; }
    Vector operator*(float s) const { return {double(x) * s, double(y) * s, double(z) * s}; }
    Vector operator*(const Vector& b) const { return {double(x) * b.x, double(y) * b.y, double(z) * b.z}; }
    Vector operator/(const Vector& b) const { return {double(x) / b.x, double(y) / b.y, double(z) / b.z}; }

    Vector& operator+=(const Vector& b) { return *this = *this + b; }
    Vector& operator-=(const Vector& b) { return *this = *this - b; }
    Vector& operator*=(float s) { return *this = *this * s; }
    Vector& operator*=(const Vector& b) { return *this = *this * b; }
    Vector& operator/=(const Vector& b) { return *this = *this / b; }

    bool operator==(const Vector& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const Vector& b) const { return !(*this == b); }

    double dot(const Vector& b) const { return double(x) * b.x + double(y) * b.y + double(z) * b.z; }
    double length() const { return std::sqrt(dot(*this)); }

    Vector cross(const Vector& b) const {
        return {double(y) * b.z - double(z) * b.y,
                double(z) * b.x - double(x) * b.z,
                double(x) * b.y - double(y) * b.x};
    }

    // A zero or NaN length leaves the vector as it is.
    Vector normalized() const {
        const float len = static_cast<float>(length());
        if (!(len > 0.0f)) return *this;
        return {double(x) / len, double(y) / len, double(z) / len};
    }
    void normalize() { *this = normalized(); }
};
