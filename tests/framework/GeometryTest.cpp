/*
 * Pins down the arithmetic of vectors, boxes and matrices, mostly with exact equality, so the
 * inputs are chosen to have exact float results. Where rounding matters, the values are picked so
 * that an evaluation in float steps gives a visibly different answer. Matrices are column-major
 * and act on column vectors, so the right factor of a product acts first. Degenerate input, such
 * as an empty box, a w of zero or a singular matrix, is expected to give defined or non-finite
 * values, not an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/Matrix.h"
#include "math/Vector.h"
#include "volume/BoundingBox.h"

namespace {

// Fills the elements in storage order, so each group of four values is a column and not a row as
// it may look in the calls. A list of more than 16 values would write past the matrix.
Matrix fromColumnMajor(std::initializer_list<float> values) {
    Matrix m;
    int i = 0;
    for (float v : values) m[i++] = v;
    return m;
}

// Accepts infinities as well as NaN, since a division by zero gives one or the other depending on
// the numerator.
void expectAllNonFinite(const Vector& v) {
    EXPECT_FALSE(std::isfinite(v.x));
    EXPECT_FALSE(std::isfinite(v.y));
    EXPECT_FALSE(std::isfinite(v.z));
}

TEST(Vector, ComponentwiseOperators) {
    const Vector a(1, 2, 3), b(4, -5, 0.5f);
    EXPECT_EQ(a + b, Vector(5, -3, 3.5f));
    EXPECT_EQ(a - b, Vector(-3, 7, 2.5f));
    EXPECT_EQ(-a, Vector(-1, -2, -3));
    EXPECT_EQ(a * 2.0f, Vector(2, 4, 6));
    EXPECT_EQ(a * b, Vector(4, -10, 1.5f));
    EXPECT_EQ(a / b, Vector(0.25f, -0.4f, 6));
    // Division follows IEEE rules on each component: a non-zero value over zero is a signed
    // infinity and 0 / 0 is NaN.
    const Vector byZero = Vector(1, -1, 0) / Vector(0, 0, 0);
    EXPECT_EQ(byZero.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(byZero.y, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(byZero.z));

    // The sum returns c itself, so the subtraction behind it changes c as well: (5,-3,3.5) less 1
    // is (4,-4,2.5). The three steps after that lead through (8,-8,5) and (8,-4,10) to (4,-2,5).
    Vector c = a;
    (c += b) -= Vector(1, 1, 1);
    EXPECT_EQ(c, Vector(4, -4, 2.5f));
    c *= 2.0f;
    c *= Vector(1, 0.5f, 2);
    c /= Vector(2, 2, 2);
    EXPECT_EQ(c, Vector(4, -2, 5));
}

// Sums of products are formed in double and rounded once.
TEST(Vector, DotAndLengthAreEvaluatedInDouble) {
    // Floats near 1e8 are 8 apart, so adding 1 to 1e8 in float would lose the 1 and the sum would
    // be 0.
    EXPECT_EQ(Vector(1, 1e8f, -1e8f).dot(Vector(1, 1, 1)), 1.0);
    EXPECT_EQ(Vector(1, 1, 0).length(), std::sqrt(2.0));
    EXPECT_EQ(Vector(3, 0, 4).length(), 5.0);
}

TEST(Vector, CrossIsRightHanded) {
    EXPECT_EQ(Vector(1, 0, 0).cross(Vector(0, 1, 0)), Vector(0, 0, 1));
    EXPECT_EQ(Vector(0, 1, 0).cross(Vector(1, 0, 0)), Vector(0, 0, -1));
    // Worked out: (2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4) = (-3,6,-3).
    EXPECT_EQ(Vector(1, 2, 3).cross(Vector(4, 5, 6)), Vector(-3, 6, -3));
}

TEST(Vector, NormalizedLeavesZeroAndNaNAlone) {
    EXPECT_EQ(Vector(3, 0, 4).normalized(), Vector(0.6f, 0, 0.8f));
    EXPECT_EQ(Vector(0, 0, 0).normalized(), Vector(0, 0, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector withNaN = Vector(nan, 1, 1).normalized();
    EXPECT_TRUE(std::isnan(withNaN.x));
    // The finite components keep their value: dividing by a NaN length would have turned them into
    // NaN too.
    EXPECT_EQ(withNaN.y, 1.0f);
    Vector v(0, -2, 0);
    v.normalize();
    EXPECT_EQ(v, Vector(0, -1, 0));
}

// The inverted extremes let the first real box or point replace both corners. Emptiness needs only
// one inverted axis, as the box with z from 1 to 0 shows, while a single point, with min equal to
// max, is not empty.
TEST(BoundingBox, DefaultIsEmptyWithTheLargestFloats) {
    const BoundingBox box;
    EXPECT_TRUE(box.isEmpty());
    EXPECT_EQ(box.min, Vector(3.4028235e38f, 3.4028235e38f, 3.4028235e38f));
    EXPECT_EQ(box.max, Vector(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    EXPECT_TRUE(BoundingBox({0, 0, 1}, {1, 1, 0}).isEmpty());
    EXPECT_FALSE(BoundingBox::point({1, 2, 3}).isEmpty());
}

TEST(BoundingBox, DefaultEmptyBoxGeometryIsNonFinite) {
    const BoundingBox box;
    // The two corners are opposite numbers and cancel, so the centre is zero, but their difference
    // exceeds the float range and becomes minus infinity.
    EXPECT_EQ(box.center(), Vector(0, 0, 0));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(box.extent(), Vector(-inf, -inf, -inf));
    EXPECT_EQ(box.corner(7), Vector(-inf, -inf, -inf));
    // These values fit a corner formed as min plus the extent times 0 or 1: zero times infinity is
    // NaN, so corner 0 is NaN where corner 7 is infinite.
    const Vector first = box.corner(0);
    EXPECT_TRUE(std::isnan(first.x) && std::isnan(first.y) && std::isnan(first.z));
}

TEST(BoundingBox, UniteUsesStrictComparisons) {
    const BoundingBox a({0, 0, 0}, {1, 1, 1});
    BoundingBox fromEmpty;
    fromEmpty.unite(a);
    EXPECT_EQ(fromEmpty, a);

    BoundingBox unchanged = a;
    unchanged.unite(BoundingBox());
    EXPECT_EQ(unchanged, a);

    BoundingBox bothEmpty;
    // The argument is empty but has ordinary numbers in it. Comparing corners would have taken
    // over 5 and 4, so an empty box must leave the target as it was.
    bothEmpty.unite(BoundingBox({5, 5, 5}, {4, 4, 4}));
    EXPECT_EQ(bothEmpty, BoundingBox());

    BoundingBox grown = a;
    grown.unite(BoundingBox({-1, 0.5f, 0.5f}, {0.5f, 3, 0.5f}));
    EXPECT_EQ(grown, BoundingBox({-1, 0, 0}, {1, 3, 1}));

    // Equal values keep the box's own: +0 is not replaced by -0.
    BoundingBox zero = BoundingBox::point({0, 0, 0});
    zero.unite(BoundingBox::point({-0.0f, -0.0f, -0.0f}));
    // The sign bit is examined because 0 and -0 compare equal, so a plain comparison could not
    // tell which one was kept.
    EXPECT_FALSE(std::signbit(zero.min.x));
    EXPECT_FALSE(std::signbit(zero.max.z));
}

TEST(BoundingBox, TranslatedMovesOnlyNonEmptyBoxes) {
    EXPECT_EQ(BoundingBox({0, 1, 2}, {3, 4, 5}).translated({1, -1, 2}), BoundingBox({1, 0, 4}, {4, 3, 7}));
    EXPECT_EQ(BoundingBox().translated({1, 1, 1}), BoundingBox());
}

TEST(BoundingBox, CentreExtentRadiusAndCorners) {
    const BoundingBox box({1, 2, 3}, {4, 6, 15});
    EXPECT_EQ(box.center(), Vector(2.5f, 4, 9));
    EXPECT_EQ(box.extent(), Vector(3, 4, 12));
    // The radius is half the diagonal: (3,4,12) has length 13.
    EXPECT_EQ(box.radius(), 6.5);
    const Vector corners[8] = {{1, 2, 3},  {4, 2, 3},  {1, 6, 3},  {4, 6, 3},
                               {1, 2, 15}, {4, 2, 15}, {1, 6, 15}, {4, 6, 15}};
    // The bits of the index choose the corner: bit 0 takes x from max, bit 1 y and bit 2 z. Corner
    // 5 is therefore (4,2,15).
    for (int i = 0; i < 8; ++i) EXPECT_EQ(box.corner(i), corners[i]) << "corner " << i;
}

TEST(BoundingBox, ProjectedExtremesOverTheEightCorners) {
    const BoundingBox unit({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(unit.projectedMin(Matrix()), Vector(0, 0, 0));
    EXPECT_EQ(unit.projectedMax(Matrix()), Vector(1, 1, 1));
    // The mirroring swaps the ends on two axes: x from 0 to 1 becomes 0 to -2, and z becomes 5 to
    // 4. Transforming only min and max and keeping their roles would return them reversed.
    const Matrix mirror = Matrix::translation({0, 0, 5}) * Matrix::scaling({-2, 1, -1});
    EXPECT_EQ(unit.projectedMin(mirror), Vector(-2, 0, 4));
    EXPECT_EQ(unit.projectedMax(mirror), Vector(0, 1, 5));
}

TEST(Matrix, IdentityProductsReturnTheOtherFactorExactly) {
    Matrix b;
    // Most of these values have no exact float form, so equality requires that multiplying by ones
    // and zeros adds no rounding.
    for (int i = 0; i < 16; ++i) b[i] = 0.1f * float(i) - 1.0f / 3.0f;
    // Starts from a full matrix, so identity() must overwrite each element and not just the
    // diagonal.
    Matrix identity = b;
    identity.identity();
    EXPECT_EQ(identity, Matrix());
    EXPECT_EQ(identity * b, b);
    EXPECT_EQ(b * identity, b);
}

TEST(Matrix, ProductIsColumnMajor) {
    const Matrix t = Matrix::translation({1, 2, 3});
    const Matrix s = Matrix::scaling({2, 3, 4});
    // With the translation on the left it is kept as (1,2,3) in elements 12 to 14; in the other
    // order it is scaled to (2,6,12).
    EXPECT_EQ(t * s, fromColumnMajor({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}));
    EXPECT_EQ(s * t, fromColumnMajor({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1}));
    const Matrix a = fromColumnMajor({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Matrix b = fromColumnMajor({2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 4, 2, 0, 0, 1, 1});
    // The first column is 2 * (1,2,3,4) + 1 * (5,6,7,8) = (7,10,13,16).
    EXPECT_EQ(a * b, fromColumnMajor({7, 10, 13, 16, 24, 28, 32, 36, 63, 70, 77, 84, 22, 24, 26, 28}));
}

// 1 + 1e8 - 1e8 is 1 when the four-term sum is rounded once, 0 in float steps.
TEST(Matrix, ProductRoundsEachElementOnce) {
    const Matrix a = fromColumnMajor({1, 0, 0, 0, 1e8f, 1, 0, 0, -1e8f, 0, 1, 0, 0, 0, 0, 1});
    const Matrix b = fromColumnMajor({1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ((a * b)[0], 1.0f);
    EXPECT_EQ(a.transformPoint({1, 1, 1}).x, 1.0f);
}

TEST(Matrix, PostMultipliedStepsActFirst) {
    EXPECT_EQ(Matrix().translated({1, 2, 3}).transformPoint({0, 0, 0}), Vector(1, 2, 3));
    // The translation acts first although it is called last: (1,2,3) becomes (2,3,4) and is then
    // scaled to (4,9,16).
    EXPECT_EQ(Matrix().scaled({2, 3, 4}).translated({1, 1, 1}).transformPoint({1, 2, 3}), Vector(4, 9, 16));
    Matrix inPlace;
    // scale and translate change the matrix and can be chained; scaled and translated return a new
    // one.
    inPlace.scale({2, 3, 4}).translate({1, 1, 1});
    EXPECT_EQ(inPlace, Matrix().scaled({2, 3, 4}).translated({1, 1, 1}));
}

TEST(Matrix, TransformPointDividesByW) {
    Matrix halve;
    halve[15] = 2;
    EXPECT_EQ(halve.transformPoint({2, 4, 6}), Vector(1, 2, 3));
    Matrix perspective;
    perspective[11] = -1;  // w = -z
    perspective[15] = 0;
    EXPECT_EQ(perspective.transformPoint({2, 4, -2}), Vector(1, 2, -1));
    // At z = 0 the divisor is 0, so x and y become infinite and z, being 0 / 0, NaN.
    expectAllNonFinite(perspective.transformPoint({1, 1, 0}));
}

TEST(Matrix, InverseOfScaleAndTranslation) {
    const Matrix m = fromColumnMajor({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});
    // The translation is negated and divided by the scale: -1/2, -2/4 and -3/8.
    EXPECT_EQ(m.inverse(), fromColumnMajor({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1}));
}

// A dense, unsymmetric matrix of determinant 1: its inverse is exact in
// integers, so every cofactor and its place in the result are checked.
TEST(Matrix, InverseOfADenseMatrixIsItsAdjugate) {
    Matrix m = fromColumnMajor({1, 2, -1, 0, 2, 5, 1, -2, -1, 2, 14, -7, 3, 4, -8, 6});
    const Matrix expected =
        fromColumnMajor({244, -96, 18, -11, -109, 43, -8, 5, 25, -10, 2, -1, -16, 6, -1, 1});
    EXPECT_EQ(m.inverse(), expected);
    // The entries are small integers, which float holds exactly, so the product can be compared
    // with the identity without a tolerance.
    EXPECT_EQ(m * m.inverse(), Matrix());
    m.invert();
    EXPECT_EQ(m, expected);
}

TEST(Matrix, InverseOfASingularMatrixIsNonFinite) {
    // The second column is twice the first, so the determinant is 0. Dividing by it gives an
    // infinity, or NaN where the cofactor is 0 too, and never a finite element.
    const Matrix singular = fromColumnMajor({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 5, 2, 3, 0, 1, 1});
    const Matrix inverse = singular.inverse();
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isfinite(inverse[i])) << "element " << i;
}

}  // namespace
