/*
 * Checks how an environment passes updates to its views, sizes its current volumes and composes
 * its matrices. Resizing prints to the console, so the tests capture that output, either to
 * compare it or to keep it out of the way. Matrix tests send chosen points through the composed
 * product and compare where they land, which shows the order of the factors. The fixture at the
 * end adds a full chain from voxel to screen for the selection, which may be attached to a point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FrameworkTestSupport.h"
#include "TestHost.h"
#include "environment/Environment.h"

namespace {

// Output of a single volume: 16 voxels make two blocks of 8 on x, and the other axes one each. It
// appears twice when both volumes are resized.
const char kResized16x8x8[] =
    "Resizing volume ...\nVolume dimensions: (16,8,8)\nVolume blocks: (2,1,1)\nSuccess resizing volume.\n";

// Compares within a tolerance, for results that pass through a chain of rounded matrix operations.
void expectNear(const Vector& actual, const Vector& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Environment, UpdateViewsCallsEachViewOnceInAscendingPointerOrder) {
    TestEnvironment env;
    env.updateViews();  // no views: nothing to call

    std::vector<const View*> log;
    // Elements of an array have ascending addresses, so the expected order is known; the views are
    // put in out of order below.
    CountingView views[3] = {CountingView(&log), CountingView(&log), CountingView(&log)};
    env.views = {&views[2], &views[0], &views[1]};
    env.updateViews();
    EXPECT_EQ(log, (std::vector<const View*>{&views[0], &views[1], &views[2]}));
    for (const CountingView& view : views) EXPECT_EQ(view.updates, 1);
}

TEST(Environment, ResizeVolumesResizesOnlyTheVolumesOfAnotherSize) {
    TestEnvironment env;
    {
        // Each step has its own capture in its own scope, so the output compared belongs to that
        // step alone.
        ConsoleCapture console;
        env.resizeVolumes(16, 8, 8);
        EXPECT_EQ(console.out(), std::string(kResized16x8x8) + kResized16x8x8);
    }
    {
        ConsoleCapture console;
        env.resizeVolumes(16, 8, 8);
        EXPECT_EQ(console.out(), "");
    }
    const BrickRef<DataCell> brick = makeBrick<DataCell>({{0, {0, 0, 0, 1}}});
    env.currentDataVolume().setBrick(0, 0, 0, brick);
    {
        ConsoleCapture console;
        // Only the selection is given another size, so the next call has one volume to resize and
        // prints one set of lines after this one.
        env.currentSelectionVolume().resize(8, 8, 8);
        env.resizeVolumes(16, 8, 8);  // the data volume keeps its grid
        EXPECT_EQ(console.out(),
                  "Resizing volume ...\nVolume dimensions: (8,8,8)\nVolume blocks: (1,1,1)\nSuccess resizing volume.\n" +
                      std::string(kResized16x8x8));
    }
    // The same brick address shows that the data volume was not resized to its own size, which
    // would have cost it its content.
    EXPECT_EQ(env.currentDataVolume().brickAt(0, 0, 0).get(), brick.get());
}

TEST(Environment, CurrentVolumesFollowTheIndices) {
    TestEnvironment env;
    env.dataVolumes.resize(3);
    env.selectionVolumes.resize(2);
    // The indices differ from each other and from 0, so using the wrong one, or the first volume,
    // is noticed.
    env.currentDataVolumeIndex = 2;
    env.currentSelectionVolumeIndex = 1;
    ConsoleCapture console;
    env.resizeVolumes(8, 16, 24);
    EXPECT_EQ(&env.currentDataVolume(), &env.dataVolumes[2]);
    EXPECT_EQ(env.dataVolumes[2].height(), 16u);
    EXPECT_EQ(env.dataVolumes[0].height(), 0u);
    EXPECT_EQ(env.selectionVolumes[1].depth(), 24u);
    EXPECT_EQ(env.selectionVolumes[0].depth(), 0u);
}

// Three factors that do not commute: the last one acts first on a point.
TEST(Environment, ModelviewAndProjectionMultiplyLeftToRight) {
    // For the modelview the origin goes to (0,1,0), is doubled to (0,2,0) and then moved to
    // (1,2,0). For the projection (1,1,1) becomes (1,1,5), then (1,1,6), then (3,1,6). Another
    // order would give other points.
    TestEnvironment env;
    env.modelviewFactors[0] = Matrix::translation({1, 0, 0});
    env.modelviewFactors[1] = Matrix::scaling({2, 2, 2});
    env.modelviewFactors[2] = Matrix::translation({0, 1, 0});
    EXPECT_EQ(env.modelview().transformPoint({0, 0, 0}), Vector(1, 2, 0));
    env.projectionFactors[0] = Matrix::scaling({3, 1, 1});
    env.projectionFactors[1] = Matrix::translation({0, 0, 1});
    env.projectionFactors[2] = Matrix::scaling({1, 1, 5});
    EXPECT_EQ(env.projection().transformPoint({1, 1, 1}), Vector(3, 1, 6));
}

TEST(Environment, NormalisationCentresScalesAndDividesByTheLargestDimension) {
    TestEnvironment env;
    ConsoleCapture console;
    env.resizeVolumes(256, 128, 64);
    // The scale makes the depth 64 * 2 = 128, so the scaled size is 256 x 128 x 128. Divided by
    // 256 and centred, it reaches 0.5, 0.25 and 0.25 to either side of the origin.
    env.currentDataVolume().scale = {1, 1, 2};
    const Matrix n = env.dataVolumeMatrix();
    EXPECT_EQ(n.transformPoint({256, 128, 64}), Vector(0.5f, 0.25f, 0.25f));
    EXPECT_EQ(n.transformPoint({0, 0, 0}), Vector(-0.5f, -0.25f, -0.25f));
}

TEST(Environment, DataVolumeMatrixIsPreTimesCurrentMatrixTimesPostTimesNormalisation) {
    TestEnvironment env;
    env.dataVolumes.resize(2);
    // The matrices are a list of their own beside the volumes and must be resized with them, or
    // index 1 would have no matrix.
    env.dataVolumeMatrices.resize(2);
    env.currentDataVolumeIndex = 1;
    ConsoleCapture console;
    env.resizeVolumes(8, 8, 8);
    env.volumeMatrixPre = Matrix::translation({1, 0, 0});
    env.dataVolumeMatrices[1] = Matrix::scaling({2, 2, 2});
    env.volumeMatrixPost = Matrix::translation({0, 0, 1});
    // The volume's centre (4, 4, 4) normalises to the origin.
    EXPECT_EQ(env.dataVolumeMatrix().transformPoint({4, 4, 4}), Vector(1, 0, 2));
    // From the right: (8,4,4) normalises to (0.5,0,0), the post matrix gives (0.5,0,1), the
    // current matrix doubles it to (1,0,2) and the pre matrix moves it to (2,0,2).
    EXPECT_EQ(env.dataVolumeMatrix().transformPoint({8, 4, 4}), Vector(2, 0, 2));
}

// Gives both volumes the same size, scale and matrix, with a mirrored pre matrix and a perspective
// projection, so the attached case has to undo a chain in which no step is trivial.
class SelectionMatrix : public testing::Test {
protected:
    void SetUp() override {
        ConsoleCapture console;
        env.resizeVolumes(32, 16, 16);
        env.currentDataVolume().scale = env.currentSelectionVolume().scale = {1, 2, 0.5f};
        env.volumeMatrixPre = Matrix::scaling({1, 1, -1});
        env.dataVolumeMatrices[0] = env.selectionVolumeMatrices[0] =
            Matrix::translation({0.25f, 0, 0}) * Matrix::scaling({2, 1, 1});
        env.volumeMatrixPost = Matrix::translation({0, 0.5f, 0});
        // Moves the volume to about z = -3, in front of the eye, so that the w formed by the
        // projection is positive and not near zero.
        env.modelviewFactors[2] = Matrix::translation({0, 0, -3});
        // Elements count down the columns, so these four give z' = 2z - 1 and w = -z. At z = -3
        // that is -7 and 3.
        Matrix& perspective = env.projectionFactors[1];
        perspective[10] = 2;
        perspective[11] = -1;
        perspective[14] = -1;
        perspective[15] = 0;
        env.attachPoint = {0.25f, -0.5f, 0.5f};
    }

    // Where a voxel of the selection lands in normalised device coordinates.
    Vector onScreen(const Vector& voxel) {
        // The rightmost factor acts first, and transformPoint divides by w, which makes the result
        // comparable with the attach point.
        return (env.projection() * (env.modelview() * env.selectionVolumeMatrix())).transformPoint(voxel);
    }

    TestEnvironment env;
};

// With equal volumes and matrices, the detached selection matrix is the
// data matrix, whatever the attach point.
TEST_F(SelectionMatrix, DetachedIsTheBaseMatrix) {
    env.selectionAttached = false;
    EXPECT_EQ(env.selectionVolumeMatrix(), env.dataVolumeMatrix());
    // Extreme values would show at once if the attach point entered the detached matrix.
    env.attachPoint = {1e30f, -7, 0};
    EXPECT_EQ(env.selectionVolumeMatrix(), env.dataVolumeMatrix());
}

TEST_F(SelectionMatrix, AttachedPutsTheOccupiedCentreUnderTheAttachPoint) {
    env.selectionAttached = true;
    // Cells 0 and 511 are opposite corners of the brick, so the box covers it from (16,8,0) to
    // (23,15,7). Its centre is ((16 + 23) / 2, (8 + 15) / 2, 7 / 2) = (19.5, 11.5, 3.5), the voxel
    // tested below.
    env.currentSelectionVolume().setBrick(16, 8, 0, makeBrick<float>({{0, 1.0f}, {511, 1.0f}}));
    ASSERT_EQ(env.currentSelectionVolume().occupiedBox(), BoundingBox({16, 8, 0}, {23, 15, 7}));
    expectNear(onScreen({19.5f, 11.5f, 3.5f}), env.attachPoint, 1e-5f);
}

// An empty selection's occupied box centres at the voxel origin.
TEST_F(SelectionMatrix, AttachedEmptySelectionPutsTheOriginUnderTheAttachPoint) {
    env.selectionAttached = true;
    // The case has to give finite numbers too, although nothing is occupied.
    expectNear(onScreen({0, 0, 0}), env.attachPoint, 1e-5f);
}

}  // namespace
