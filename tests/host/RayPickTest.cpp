/*
 * Checks that a ray stops at the voxel the picture shows there: first with rays given in voxel
 * coordinates, then with rays made from a picture point, and last through the probe that reports
 * and measures voxels. The tests share a 16^3 volume whose two bright voxels lie in one row along
 * x, so the low end of the opacity mostly decides where a ray stops. Where picture points are
 * used, the camera is aimed first, because both the projected point and the ray are worked out
 * from the environment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "TestHost.h"
#include "scene/Camera.h"
#include "scene/RayPick.h"
#include "viewer/VoxelProbe.h"
#include "voxels/VoxelField.h"

namespace {

// A 16^3 volume of w = 0.2 with w = 0.6 at voxel (7, 5, 5) and 0.9 at (11, 5, 5).
void loadTwoBrightVoxels(Environment& environment, const Vector& scale = Vector(1, 1, 1)) {
    ScalarField field(16, 16, 16);
    for (float& value : field.values) value = 0.2f;
    field.values[field.index(7, 5, 5)] = 0.6f;
    field.values[field.index(11, 5, 5)] = 0.9f;
    loadField(environment, field, scale);
}

// The point of the picture where a voxel's centre is drawn.
Vector pointOfVoxel(Environment& environment, const Vector& voxel) {
    // The matrices apply from right to left, starting from voxel coordinates. A voxel's index
    // names its low corner, so half a voxel is added: (11, 5, 5) is projected from (11.5, 5.5,
    // 5.5).
    return (environment.projection() * environment.modelview() * environment.dataVolumeMatrix())
        .transformPoint(voxel + Vector(0.5, 0.5, 0.5));
}

// The high end of the opacity keeps its default, so a case chooses what shows by opacityLow, or by
// isoLevel for an isosurface.
TransferFunction transferOf(RenderMode mode, float opacityLow, float isoLevel = 0.5f) {
    TransferFunction transfer;
    transfer.mode = mode;
    transfer.opacityLow = opacityLow;
    transfer.isoLevel = isoLevel;
    return transfer;
}

// A miss becomes "none", so hits and misses compare as strings and a failure prints the
// coordinates.
std::string text(const std::optional<VoxelIndex>& voxel) {
    if (!voxel) return "none";
    return std::to_string((*voxel)[0]) + "," + std::to_string((*voxel)[1]) + "," + std::to_string((*voxel)[2]);
}

}  // namespace

TEST(HostRayPick, FindsTheFirstVoxelThatShows) {
    TestEnvironment environment;
    loadTwoBrightVoxels(environment);
    // Starts outside the volume and runs through the centres of the row that holds both bright
    // voxels.
    const VoxelRay alongX = {Vector(-5, 5.5, 5.5), Vector(1, 0, 0)};
    // Meets voxel 11 before voxel 7; its length of 3 checks that a direction need not be a unit
    // vector.
    const VoxelRay backwards = {Vector(30, 5.5, 5.5), Vector(-3, 0, 0)};
    struct Case {
        const char* name;
        VoxelRay ray;
        TransferFunction transfer;
        std::string hit;
    };
    // The medium is 0.2 and the bright voxels 0.6 and 0.9, so a low end of 0.1 stops the ray at x
    // = 0, 0.3 at 7, 0.7 at 11, and 0.95 nowhere.
    const Case cases[] = {
        {"the medium shows", alongX, transferOf(RenderMode::Composite, 0.1f), "0,5,5"},
        {"the nearer bright voxel", alongX, transferOf(RenderMode::Composite, 0.3f), "7,5,5"},
        {"the brighter one alone shows", alongX, transferOf(RenderMode::Composite, 0.7f), "11,5,5"},
        {"from the other side, a longer direction", backwards, transferOf(RenderMode::Composite, 0.3f), "11,5,5"},
        {"nothing shows", alongX, transferOf(RenderMode::Composite, 0.95f), "none"},
        {"the surface at the level", alongX, transferOf(RenderMode::Isosurface, 0.0f, 0.8f), "11,5,5"},
        {"the maximum behind a nearer bright voxel", alongX, transferOf(RenderMode::MaximumIntensity, 0.3f),
         "11,5,5"},
        {"a diagonal ray", {Vector(-1, -1, 6.5), Vector(1, 1, 0)}, transferOf(RenderMode::Composite, 0.1f), "0,0,6"},
        {"a row without bright voxels", {Vector(-5, 9.5, 5.5), Vector(1, 0, 0)},
         transferOf(RenderMode::Composite, 0.3f), "none"},
        {"a ray beside the volume", {Vector(-5, 20, 5.5), Vector(1, 0, 0)}, transferOf(RenderMode::Composite, 0.1f),
         "none"},
        {"a ray pointing away", {Vector(-5, 5.5, 5.5), Vector(-1, 0, 0)}, transferOf(RenderMode::Composite, 0.1f),
         "none"},
        {"from inside the volume", {Vector(9.5, 5.5, 5.5), Vector(1, 0, 0)}, transferOf(RenderMode::Composite, 0.3f),
         "11,5,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(firstVisibleVoxel(environment.currentDataVolume(), c.transfer, c.ray)), c.hit);
    }
}

// The ray through the picture's point where a voxel's centre is drawn, by
// the host's perspective camera from above and to the right, passes through that voxel.
TEST(HostRayPick, TheRayOfAPointOfThePictureMeetsTheVoxelDrawnThere) {
    TestEnvironment environment;
    loadTwoBrightVoxels(environment);
    aimCamera(environment, 320, 240);
    const Vector ndc = pointOfVoxel(environment, Vector(11, 5, 5));
    const VoxelRay ray = rayThroughPicture(environment, ndc.x, ndc.y);
    // A low end of 0.7 hides the medium and the 0.6 voxel, so a ray that misses voxel 11 gives
    // "none" rather than a neighbour.
    EXPECT_EQ(text(firstVisibleVoxel(environment.currentDataVolume(), transferOf(RenderMode::Composite, 0.7f), ray)),
              "11,5,5");
}

// The viewer's lines: the voxel under the mouse once per change, then two
// picks make a measure in the spacing's units, and a pick of nothing keeps it.
TEST(HostVoxelProbe, TellsTheVoxelUnderTheMouseAndMeasuresBetweenPicks) {
    TestEnvironment environment;
    loadTwoBrightVoxels(environment, Vector(0.5, 0.5, 2));
    aimCamera(environment, 320, 240);
    const TransferFunction bright = transferOf(RenderMode::Composite, 0.5f);
    MeasuredVoxels voxels;
    // Matches the scale the volume was loaded with, so the printed units agree with the drawn
    // shape.
    voxels.spacing.step = Vector(0.5, 0.5, 2);
    const Vector near = pointOfVoxel(environment, Vector(7, 5, 5)), far = pointOfVoxel(environment, Vector(11, 5, 5));
    VoxelProbe probe;
    std::ostringstream out;
    probe.hover(environment, bright, voxels, near.x, near.y, out);
    // The same voxel again adds no line to the expected output.
    probe.hover(environment, bright, voxels, near.x, near.y, out);
    probe.hover(environment, bright, voxels, 0.95f, 0.95f, out);
    probe.hover(environment, bright, voxels, far.x, far.y, out);
    // The first pick only sets one end, so it returns false and there is no measure yet; the
    // second completes it and returns true.
    EXPECT_FALSE(probe.pick(environment, bright, voxels, near.x, near.y, out));
    EXPECT_FALSE(probe.measure());
    EXPECT_TRUE(probe.pick(environment, bright, voxels, far.x, far.y, out));
    EXPECT_FALSE(probe.pick(environment, bright, voxels, 0.95f, 0.95f, out));
    // Must stop the test on failure, since the next lines dereference the measure.
    ASSERT_TRUE(probe.measure());
    EXPECT_EQ((*probe.measure())[0], Vector(7, 5, 5));
    EXPECT_EQ((*probe.measure())[1], Vector(11, 5, 5));
    // Positions are index times step: 7 * 0.5 = 3.5, 5 * 0.5 = 2.5, 5 * 2 = 10. The measure is 4
    // voxels along x, 4 * 0.5 = 2 units.
    EXPECT_EQ(out.str(),
              "voxel: 7 5 5 at 3.5 2.5 10 units, w 0.6\n"
              "voxel: none\n"
              "voxel: 11 5 5 at 5.5 2.5 10 units, w 0.9\n"
              "picked: 7 5 5\n"
              "measured: 2 units from 7 5 5 to 11 5 5\n"
              "picked: none\n");
}
