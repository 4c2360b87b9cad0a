#pragma once

#include <array>
#include <cstdint>

#include "math/Vector.h"

// The curved arrow in window coordinates (x, y in pixels, z a depth that is
// carried along but never shapes the arrow). Pure arithmetic, no OpenGL: every
// step is rounded to float where the drawing code rounds it, so the same
// inputs always give the same vertices.

struct ColorRGBA {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    // Each channel is scaled by 255, clamped to 0..255 (NaN gives 255) and
    // truncated toward zero.
    static ColorRGBA fromFloats(float r, float g, float b, float a);

    bool operator==(const ColorRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const ColorRGBA& o) const { return !(*this == o); }
};

using ColorRamp = std::array<ColorRGBA, 4>;
using ControlPoints = std::array<Vector, 4>;

// Three opaque white stops and an opaque yellow one.
const ColorRamp& shaftRamp();

struct ArrowGeometry {
    ControlPoints controlPoints;  // cubic Bezier centre line; P3 is the centre of the head's base
    std::array<Vector, 3> head;   // base left, base right, tip
};

// The shaft and its outline are sampled at t = i / 64 for i = 0..64.
constexpr int kShaftSamples = 65;
inline float shaftParameter(int i) { return float(i) * 0.015625f; }

// From start anchor a to end anchor b; only x and y of the end rectangle
// corners are read. Degenerate input follows IEEE arithmetic (no tests).
ArrowGeometry buildArrow(const Vector& a, const Vector& b, const Vector& rectMin, const Vector& rectMax);

Vector bezierPoint(const ControlPoints& p, float t);

// Unit normal of the centre line in the window plane, to the right of the
// direction of travel; a zero derivative gives the zero vector.
Vector bezierNormal(const ControlPoints& p, float t);

ColorRGBA colorGradient(const ColorRamp& ramp, float t);

// The two edge points of the shaft at t: its half-width grows as 16 * t.
struct ShaftEdges {
    Vector left;
    Vector right;
};
ShaftEdges shaftEdges(const ControlPoints& p, float t);
