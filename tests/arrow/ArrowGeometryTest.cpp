#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "ArrowGeometry.h"

void PrintTo(const Vector& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
void PrintTo(const ColorRGBA& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

namespace {

// The end rectangle of the straight example, as an 800 x 600 view gives it.
const Vector kRectMin(431.25, 196.875, 0.0);
const Vector kRectMax(493.75, 243.75, 0.0);
const Vector kStart(262.5, 220.3125, 0.171875);

class StraightArrow : public ::testing::Test {
protected:
    const Vector a{262.5, 220.3125, 0.5};
    const Vector b{462.5, 220.3125, 0.5};
    const ArrowGeometry arrow = buildArrow(a, b, kRectMin, kRectMax);
};

TEST_F(StraightArrow, StopsOnTheEllipseAndPointsAlongTheSegment) {
    const Vector tip(448.4375, 220.3125, 0.5);
    EXPECT_EQ(arrow.controlPoints[0], a);
    EXPECT_EQ(arrow.controlPoints[1], a);
    EXPECT_EQ(arrow.controlPoints[2], a);
    EXPECT_EQ(arrow.controlPoints[3], Vector(392.4375, 220.3125, 0.5));
    EXPECT_EQ(arrow.head[0], Vector(392.4375, 262.3125, 0.5));
    EXPECT_EQ(arrow.head[1], Vector(392.4375, 178.3125, 0.5));
    EXPECT_EQ(arrow.head[2], tip);
}

// A rectangle without a finite extent across the arrow's travel (a corner
// behind the eye) still gives the same finite arrow: whether an arrow can be
// drawn depends on its computed points, not on the rectangle.
TEST_F(StraightArrow, RectangleWithAnInfiniteExtentAcrossTheTravelGivesTheSameArrow) {
    const ArrowGeometry unbounded = buildArrow(a, b, kRectMin, Vector(493.75, INFINITY, 0.0));
    EXPECT_EQ(unbounded.controlPoints, arrow.controlPoints);
    EXPECT_EQ(unbounded.head, arrow.head);
}

TEST_F(StraightArrow, CentreLineIsTheCubeOfTAlongTheSegment) {
    EXPECT_EQ(bezierPoint(arrow.controlPoints, 0.0f), a);
    EXPECT_EQ(bezierPoint(arrow.controlPoints, 0.5f), Vector(262.5 + 0.125 * 129.9375, 220.3125, 0.5));
    EXPECT_EQ(bezierPoint(arrow.controlPoints, 1.0f), arrow.controlPoints[3]);
}

TEST_F(StraightArrow, NormalPointsRightOfTravel) {
    EXPECT_EQ(bezierNormal(arrow.controlPoints, 0.5f), Vector(0, -1, 0));
    EXPECT_EQ(bezierNormal(arrow.controlPoints, 1.0f), Vector(0, -1, 0));
}

TEST_F(StraightArrow, ShaftStartsWithZeroWidthAndEndsSixteenPixelsEachSide) {
    EXPECT_EQ(bezierNormal(arrow.controlPoints, 0.0f), Vector(0, 0, 0));
    const ShaftEdges start = shaftEdges(arrow.controlPoints, 0.0f);
    EXPECT_EQ(start.left, a);
    EXPECT_EQ(start.right, a);
    const ShaftEdges end = shaftEdges(arrow.controlPoints, 1.0f);
    EXPECT_EQ(end.left, Vector(392.4375, 236.3125, 0.5));
    EXPECT_EQ(end.right, Vector(392.4375, 204.3125, 0.5));
}

// The inner control points bow the arrow by the depth difference; a farther
// end (d.z > 0) exchanges them.
struct InnerPointCase {
    const char* name;
    float endDepth;
    Vector c1;
    Vector c2;
};
void PrintTo(const InnerPointCase& c, std::ostream* os) { *os << c.name; }

// Expected values are given to four decimals, so allow one unit in the last place.
constexpr double kFourDecimals = 1e-4;

class ArrowInnerPoints : public ::testing::TestWithParam<InnerPointCase> {};

TEST_P(ArrowInnerPoints, BowByTheDepthDifference) {
    const InnerPointCase& c = GetParam();
    const Vector b(462.5, 310.3125, c.endDepth);
    const ArrowGeometry arrow = buildArrow(kStart, b, kRectMin + Vector(0, 90, 0), kRectMax + Vector(0, 90, 0));
    const Vector& p1 = arrow.controlPoints[1];
    const Vector& p2 = arrow.controlPoints[2];
    EXPECT_NEAR(p1.x, c.c1.x, kFourDecimals);
    EXPECT_NEAR(p1.y, c.c1.y, kFourDecimals);
    EXPECT_NEAR(p2.x, c.c2.x, kFourDecimals);
    EXPECT_NEAR(p2.y, c.c2.y, kFourDecimals);
    EXPECT_EQ(p1.z, kStart.z);
    EXPECT_EQ(p2.z, b.z);
    EXPECT_EQ(arrow.head[2].z, b.z);
}

INSTANTIATE_TEST_SUITE_P(
    DepthDifference, ArrowInnerPoints,
    ::testing::Values(InnerPointCase{"NearerEndKeepsOrder", 0.161875f, {259.3484, 227.3161, 0}, {266.3520, 230.4677, 0}},
                      InnerPointCase{"FartherEndExchanges", 0.181875f, {258.6481, 210.1573, 0}, {265.6516, 213.3089, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrowColor, RampIsThreeWhiteStopsAndYellow) {
    const ColorRGBA white{255, 255, 255, 255};
    EXPECT_EQ(shaftRamp(), (ColorRamp{white, white, white, ColorRGBA{255, 255, 0, 255}}));
}

TEST(ArrowColor, GradientRunsFromFirstToLastStop) {
    EXPECT_EQ(colorGradient(shaftRamp(), 0.0f), (ColorRGBA{255, 255, 255, 255}));
    EXPECT_EQ(colorGradient(shaftRamp(), 0.015625f), (ColorRGBA{255, 255, 254, 255}));
    EXPECT_EQ(colorGradient(shaftRamp(), 1.0f), (ColorRGBA{255, 255, 0, 255}));
}

TEST(ArrowColor, FromFloatsScalesClampsAndTruncates) {
    EXPECT_EQ(ColorRGBA::fromFloats(0.5f, 1.2f, -0.3f, 0.999f), (ColorRGBA{127, 255, 0, 254}));
    EXPECT_EQ(ColorRGBA::fromFloats(NAN, 0.0f, 1.0f, INFINITY), (ColorRGBA{255, 0, 255, 255}));
}

}  // namespace
