/*
 * Pins down quaternion arithmetic with hand-computed values: normalisation, conversion to and from
 * a rotation matrix, product, conjugate and vector rotation. Inputs are either set field by field
 * or built through the normalising constructor, and results are mostly compared component by
 * component. q and -q therefore count as different here, although they describe the same rotation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/Quaternion.h"

namespace {

constexpr float kHalfSqrt = 0.70710678f;  // sqrt(1/2)

void expectQuaternion(const Quaternion& q, float x, float y, float z, float w, float tolerance = 1e-7f) {
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
    EXPECT_NEAR(q.w, w, tolerance);
}

// Writes the fields directly, past the constructor that normalises, so (0, 0, 2, 0) or a NaN
// reaches the code under test as given.
Quaternion components(float x, float y, float z, float w) {
    Quaternion q;
    q.x = x;
    q.y = y;
    q.z = z;
    q.w = w;
    return q;
}

// m[0] and m[1] hold the image of the x axis, so a positive angle turns x towards y.
Matrix rotationAboutZ(double degrees) {
    const double a = degrees * M_PI / 180.0;
    Matrix m;
    m[0] = float(std::cos(a));
    m[1] = float(std::sin(a));
    m[4] = float(-std::sin(a));
    m[5] = float(std::cos(a));
    return m;
}

}  // namespace

TEST(Quaternion, ZeroStaysZeroAndMeansNoRotation) {
    const Quaternion zero;
    EXPECT_EQ(zero.normalized(), zero);
    EXPECT_EQ(zero.rotationMatrix(), Matrix());
    EXPECT_EQ(Quaternion(Vector(0, 0, 0), 0.0f), zero);
    // Length 5 gives w = 5 / 5 = 1. The zero quaternion above has no length to divide by, and 0 /
    // 0 would turn it into NaN.
    EXPECT_EQ(Quaternion(Vector(0, 0, 0), 5.0f), components(0, 0, 0, 1));
}

TEST(Quaternion, NaNComponentsPassNormalisationUnchanged) {
    // The length is NaN here; dividing by it would spoil y as well, so y = 1 shows that no such
    // division took place.
    const Quaternion q = components(NAN, 1, 0, 0).normalized();
    EXPECT_TRUE(std::isnan(q.x));
    EXPECT_EQ(q.y, 1.0f);
}

TEST(Quaternion, ConstructionNormalises) {
    expectQuaternion(Quaternion(Vector(0, 3, 0), 4.0f), 0, 0.6f, 0, 0.8f);
}

TEST(Quaternion, RotationMatrixOfQuarterTurnAboutZTakesXToY) {
    const Matrix m = components(0, 0, kHalfSqrt, kHalfSqrt).rotationMatrix();
    EXPECT_NEAR(m[1], 1.0f, 1e-7f);
    EXPECT_NEAR(m[4], -1.0f, 1e-7f);
    EXPECT_NEAR(m[0], 0.0f, 1e-7f);
    EXPECT_NEAR(m[5], 0.0f, 1e-7f);
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(m[i], 0.0f) << i;
}

TEST(Quaternion, RotationMatrixUsesComponentsUnnormalised) {
    // (0, 0, 2, 0): 1 - 2 * 4 on the x and y diagonal, no normalisation first.
    const Matrix m = components(0, 0, 2, 0).rotationMatrix();
    EXPECT_EQ(m[0], -7.0f);
    EXPECT_EQ(m[5], -7.0f);
    EXPECT_EQ(m[10], 1.0f);
}

TEST(Quaternion, FromMatrixTraceBranch) {
    // The quaternion holds the half angle: sin 5 degrees = 0.0871557 and cos 5 degrees =
    // 0.9961947.
    expectQuaternion(Quaternion(rotationAboutZ(10)), 0, 0, 0.0871557f, 0.9961947f);
}

TEST(Quaternion, FromMatrixHalfTurnsUseTheLargestDiagonal) {
    // 180 degrees about (1, 1, 0)/sqrt(2): t = 0, m[0] = m[5] = 0 ties and m[0] wins.
    Matrix aboutXY;
    aboutXY[0] = 0;
    aboutXY[1] = 1;
    aboutXY[4] = 1;
    aboutXY[5] = 0;
    aboutXY[10] = -1;
    expectQuaternion(Quaternion(aboutXY), kHalfSqrt, kHalfSqrt, 0, 0);

    // 180 degrees about y and about z take the m[5] and m[10] branches.
    const Matrix aboutY = Matrix::scaling(Vector(-1, 1, -1));
    const Matrix aboutZ = Matrix::scaling(Vector(-1, -1, 1));
    expectQuaternion(Quaternion(aboutY), 0, 1, 0, 0);
    expectQuaternion(Quaternion(aboutZ), 0, 0, 1, 0);
}

TEST(Quaternion, FromMatrixInvertsRotationMatrix) {
    const Quaternion q(Vector(0.2f, -0.5f, 0.4f), 0.3f);
    const Quaternion back(q.rotationMatrix());
    // A matrix cannot tell q from -q, so the expected signs follow whichever of the two came back.
    const float sign = back.w * q.w < 0 ? -1.0f : 1.0f;
    expectQuaternion(back, sign * q.x, sign * q.y, sign * q.z, sign * q.w, 2e-7f);
}

TEST(Quaternion, ProductAndConjugate) {
    const Quaternion aboutZ = components(0, 0, kHalfSqrt, kHalfSqrt);
    const Quaternion aboutX = components(kHalfSqrt, 0, 0, kHalfSqrt);
    // With the factors swapped, y would be -0.5, because the cross product of the two axes changes
    // sign.
    expectQuaternion(aboutZ * aboutX, 0.5f, 0.5f, 0.5f, 0.5f);

    const Quaternion q = components(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(q.conjugate(), components(-0.5f, -0.5f, -0.5f, 0.5f));
    for (const Quaternion& unit : {q, aboutZ, aboutX, Quaternion(Vector(0.1f, 0.7f, -0.3f), 0.2f)})
        expectQuaternion(unit * unit.conjugate(), 0, 0, 0, 1);
}

TEST(Quaternion, RotateKeepsLength) {
    const Quaternion aboutX = components(kHalfSqrt, 0, 0, kHalfSqrt);
    // A quarter turn about x takes +z to -y, so length 2 ends up as y = -2.
    const Vector v = aboutX.rotate(Vector(0, 0, 2));
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, -2.0f, 1e-6f);
    EXPECT_NEAR(v.z, 0.0f, 1e-6f);
    EXPECT_EQ(aboutX.rotate(Vector(0, 0, 0)), Vector(0, 0, 0));
}
