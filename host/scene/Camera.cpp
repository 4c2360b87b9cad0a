/*
 * Builds the projection and view matrices element by element, in OpenGL's column-major order, and
 * stores them as factors in the environment.
 */
#include "scene/Camera.h"

#include <cmath>

namespace {

constexpr float kFieldOfView = 35.0f;
constexpr float kEyeDistance = 3.2f;

// A perspective projection with a vertical field of view in degrees.
Matrix perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
    // Half the angle in radians, hence 360: for 35 degrees, f is 1 / tan(17.5 degrees), about
    // 3.17.
    const double f = 1.0 / std::tan(fovYDegrees * M_PI / 360.0);
    Matrix p;
    p[0] = float(f / aspect);
    p[5] = float(f);
    p[10] = float((zFar + zNear) / double(zNear - zFar));
    // With w = -z from p[11], a point at -zNear lands at depth -1 and one at -zFar at 1.
    p[11] = -1.0f;
    p[14] = float(2.0 * zFar * zNear / double(zNear - zFar));
    p[15] = 0.0f;
    return p;
}

// A rotation about a unit axis.
Matrix rotation(const Vector& axis, float degrees) {
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    Matrix r;
    r[0] = float(t * x * x + c);
    r[1] = float(t * x * y + s * z);
    r[2] = float(t * x * z - s * y);
    r[4] = float(t * x * y - s * z);
    r[5] = float(t * y * y + c);
    r[6] = float(t * y * z + s * x);
    r[8] = float(t * x * z + s * y);
    r[9] = float(t * y * z - s * x);
    r[10] = float(t * z * z + c);
    return r;
}

}  // namespace

void aimCamera(Environment& environment, std::uint32_t width, std::uint32_t height) {
    environment.projectionFactors[0] = perspective(kFieldOfView, float(width) / float(height), 0.5f, 10.0f);
    environment.modelviewFactors[0] = Matrix::translation(Vector(0, 0, -kEyeDistance));
    // The right factor applies first: the turn about y, then the tilt about x.
    environment.modelviewFactors[1] = rotation(Vector(1, 0, 0), 20.0f) * rotation(Vector(0, 1, 0), -30.0f);
}
