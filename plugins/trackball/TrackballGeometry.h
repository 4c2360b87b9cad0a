#pragma once

#include <cmath>

#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Vector.h"
#include "volume/BoundingBox.h"

// The geometry of a trackball drag: where the volume's bounding sphere lies on
// the screen, how a pointer position maps onto the trackball dome, and the
// rotate, scale and translate steps. Positions are normalised device coordinates.
namespace trackball {

struct ProjectedSphere {
    Vector centerNdc;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
};

// The occupied box's circumscribed sphere projected to the screen. The radius
// is measured along the volume's own x axis after the model and view
// transforms, then taken along the screen's x and y.
inline ProjectedSphere projectBoundingSphere(const BoundingBox& occupied, const Matrix& modelview,
                                             const Matrix& projection, const Matrix& volumeMatrix) {
    const Vector center = occupied.center();
    const double radius = occupied.radius();
    const Matrix toEye = modelview * volumeMatrix;
    const Vector centerEye = toEye.transformPoint(center);
    const Vector rimEye = toEye.transformPoint(center + Vector(radius, 0.0, 0.0));
    const double eyeRadius = (rimEye - centerEye).length();

    ProjectedSphere sphere;
    sphere.centerNdc = projection.transformPoint(centerEye);
    sphere.radiusX = float(
        (projection.transformPoint(centerEye + Vector(eyeRadius, 0.0, 0.0)) - sphere.centerNdc).length());
    sphere.radiusY = float(
        (projection.transformPoint(centerEye + Vector(0.0, eyeRadius, 0.0)) - sphere.centerNdc).length());
    return sphere;
}

// The unit disk of the projected sphere becomes a dome: z = 1 at the centre,
// 0 on the rim and beyond it.
inline Vector mapToTrackball(const Vector& position, const ProjectedSphere& sphere) {
    constexpr float kHalfPi = 1.5707964f;
    Vector a((double(position.x) - sphere.centerNdc.x) / sphere.radiusX,
             (double(position.y) - sphere.centerNdc.y) / sphere.radiusY, 0.0);
    double d = std::sqrt(double(a.x) * a.x + double(a.y) * a.y);
    if (!(d < 1.0)) d = 1.0;
    a.z = float(std::cos(d * kHalfPi));
    return a.normalized();
}

// Twice the angle between the two dome points, about their common normal,
// carried from eye space into world space through the view's rotation. A
// degenerate projection (a zero or NaN radius) gives the all-zero quaternion.
inline Quaternion rotateStep(const Vector& from, const Vector& to, const ProjectedSphere& sphere,
                             const Matrix& modelview) {
    if (!(sphere.radiusX > 0.0f && sphere.radiusY > 0.0f)) return Quaternion();
    const Vector last = mapToTrackball(from, sphere);
    const Vector current = mapToTrackball(to, sphere);
    const Quaternion view(modelview);
    const Vector axis = view.conjugate().rotate(last.cross(current));
    return Quaternion(axis, float(last.dot(current)));
}

// The larger of the two screen motions (a tie takes the vertical one), as a
// uniform scale delta.
inline Vector scaleStep(const Vector& from, const Vector& to) {
    const float dx = float(double(to.x) - from.x);
    const float dy = float(double(to.y) - from.y);
    const float s = std::fabs(dy) >= std::fabs(dx) ? dy : dx;
    return {s, s, s};
}

// The screen motion taken as an eye-space shift parallel to the screen and
// carried back into world space through the view's linear part.
inline Vector translateStep(const Vector& from, const Vector& to, const Matrix& modelview) {
    Matrix linear = modelview;
    linear[12] = linear[13] = linear[14] = 0.0f;
    return linear.inverse().transformPoint(Vector(double(to.x) - from.x, double(to.y) - from.y, 0.0));
}

// The new per-volume matrix: moved by translation, then scaled and turned
// about the world point pivot: T(pivot) * R * S * T(-pivot) * T(translation) * old.
inline Matrix appliedMotion(const Matrix& old, const Vector& pivot, const Quaternion& rotation, const Vector& scale,
                            const Vector& translation) {
    Matrix m;
    m = m * Matrix::translation(pivot);
    m = m * rotation.rotationMatrix();
    m = m * Matrix::scaling(Vector(1.0f, 1.0f, 1.0f) + scale);
    m = m * Matrix::translation(-pivot);
    m = m * Matrix::translation(translation);
    return m * old;
}

}  // namespace trackball
