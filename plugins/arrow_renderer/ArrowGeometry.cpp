#include "ArrowGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Sideways offset of the inner control points per unit of depth difference.
constexpr double kBowFactor = 768.0;
// Threshold of the test that orders the two inner control points.
constexpr double kOrientationEpsilon = 1.1920929e-7;
constexpr float kWidthUnit = 32.0f;
// Tip ellipse semi-axes as a fraction of the distances to the rectangle's farther sides.
constexpr double kEllipseFactor = 0.45;
// The float nearest to 1/255, turning a byte channel into 0..1.
constexpr float kByteToUnit = 0.003921569f;

std::uint8_t channelFromFloat(float value) {
    float scaled = value * 255.0f;
    if (!(scaled <= 255.0f)) scaled = 255.0f;  // also catches NaN
    if (scaled < 0.0f) scaled = 0.0f;
    return static_cast<std::uint8_t>(scaled);
}

// The two inner control points, before the order test: the start anchor moved
// sideways by 768 * d.z pixels, then that point moved back along d by as much.
std::pair<Vector, Vector> innerPoints(const Vector& a, const Vector& d) {
    const float length = static_cast<float>(std::sqrt(double(d.x) * d.x + double(d.y) * d.y));
    const float q = static_cast<float>(1.0 / length);
    const auto offset = [&](float direction) { return double(d.z) * direction * q * kBowFactor; };
    const Vector pa(a.x + offset(d.y), a.y - offset(d.x), 0.0);
    const Vector pb(pa.x - offset(d.x), pa.y - offset(d.y), 0.0);
    return {pa, pb};
}

// True when the first inner point lies on the side that makes the second one
// the point back against the direction of travel (d.z > 0).
bool needsExchange(const Vector& a, const Vector& d, const Vector& first) {
    const float ax = static_cast<float>(double(first.x) - a.x);
    const float ay = static_cast<float>(double(first.y) - a.y);
    return double(ax) * d.y - double(ay) * d.x > kOrientationEpsilon;
}

// Distance from b to the rectangle's farther side along one axis, times 0.45.
double ellipseSemiAxis(float b, float lo, float hi) {
    return kEllipseFactor * std::max(std::fabs(double(b) - hi), std::fabs(double(b) - lo));
}

}  // namespace

ColorRGBA ColorRGBA::fromFloats(float r, float g, float b, float a) {
    return {channelFromFloat(r), channelFromFloat(g), channelFromFloat(b), channelFromFloat(a)};
}

const ColorRamp& shaftRamp() {
    static const ColorRamp ramp = {ColorRGBA::fromFloats(1, 1, 1, 1), ColorRGBA::fromFloats(1, 1, 1, 1),
                                   ColorRGBA::fromFloats(1, 1, 1, 1), ColorRGBA::fromFloats(1, 1, 0, 1)};
    return ramp;
}

ArrowGeometry buildArrow(const Vector& a, const Vector& b, const Vector& rectMin, const Vector& rectMax) {
    const Vector d = b - a;
    auto [c1, c2] = innerPoints(a, d);
    if (needsExchange(a, d, c1)) std::swap(c1, c2);

    const Vector e(double(b.x) - c2.x, double(b.y) - c2.y, 0.0);
    const Vector headVector = e.normalized() * kWidthUnit * 1.75f;
    const Vector halfVector = Vector(e.y, -e.x, 0.0).normalized() * kWidthUnit * 1.75f * 0.75f;

    const double rx = ellipseSemiAxis(b.x, rectMin.x, rectMax.x);
    const double ry = ellipseSemiAxis(b.y, rectMin.y, rectMax.y);
    const double g = std::sqrt(double(e.y) * e.y / (ry * ry) + double(e.x) * e.x / (rx * rx));
    const float f = static_cast<float>(-1.0 / g);
    const Vector tip = b + e * f;

    ArrowGeometry arrow;
    arrow.controlPoints = {a, Vector(c1.x, c1.y, a.z), Vector(c2.x, c2.y, tip.z), tip - headVector};
    arrow.head = {(tip - halfVector) - headVector, (halfVector + tip) - headVector, tip};
    return arrow;
}

Vector bezierPoint(const ControlPoints& p, float t) {
    const float u = 1.0f - t;
    const Vector term0 = p[0] * u * u * u;
    const Vector term1 = p[1] * 3.0f * t * u * u;
    const Vector term2 = p[2] * 3.0f * t * t * u;
    const Vector term3 = p[3] * t * t * t;
    return ((term0 + term1) + term2) + term3;
}

Vector bezierNormal(const ControlPoints& p, float t) {
    const float u = 1.0f - t;
    const Vector derivative =
        (p[1] - p[0]) * u * u + (p[2] - p[1]) * 2.0f * u * t + (p[3] - p[2]) * t * t;
    return Vector(derivative.y, -derivative.x, 0.0).normalized();
}

ColorRGBA colorGradient(const ColorRamp& ramp, float t) {
    const float u = 1.0f - t;
    const auto blend = [&](std::uint8_t ColorRGBA::*channel) {
        const float c0 = float(ramp[0].*channel) * kByteToUnit;
        const float c1 = float(ramp[1].*channel) * kByteToUnit;
        const float c2 = float(ramp[2].*channel) * kByteToUnit;
        const float c3 = float(ramp[3].*channel) * kByteToUnit;
        return static_cast<float>(double(u) * u * (double(c0) * u + 3.0 * c1 * t) +
                                  double(t) * t * (3.0 * c2 * u + double(c3) * t));
    };
    return ColorRGBA::fromFloats(blend(&ColorRGBA::r), blend(&ColorRGBA::g), blend(&ColorRGBA::b),
                                 blend(&ColorRGBA::a));
}

ShaftEdges shaftEdges(const ControlPoints& p, float t) {
    const Vector w = bezierNormal(p, t) * kWidthUnit * 0.5f * t;
    const Vector centre = bezierPoint(p, t);
    return {centre - w, centre + w};
}
