/*
 * Drives the data trackball plug-in through presses, moves, releases and Update, and checks the
 * matrix it leaves in the environment. A move during a drag stores a pending step and refreshes
 * the view; Update applies that step to dataVolumeMatrices[0] and clears it, so a test has to call
 * Update before it reads a result. Buttons 0, 1 and 2 choose rotate, translate and scale at the
 * press, and a release sets interactionDone to 1. Matrix elements run column by column, with the
 * translation in 12 to 14.
 */
#include <gtest/gtest.h>

#include "TrackballFixture.h"
#include "math/Quaternion.h"

namespace {

struct DataTrackball : ::testing::Test {
    TrackballSetting setting{"data_trackball_interactor"};
    // Binds to a member of setting, so setting has to stay declared before it.
    Environment& env = setting.environment;
    Matrix& entry() { return env.dataVolumeMatrices[0]; }
};

}  // namespace

TEST_F(DataTrackball, RotateDragTurnsAboutYByTwentySevenAndThreeQuarterDegrees) {
    setting.press(0, 0, 0);
    setting.move(0.1f, 0);
    EXPECT_EQ(entry(), Matrix()) << "a step only takes effect at Update";
    EXPECT_EQ(env.interactionDone, 0);
    EXPECT_EQ(setting.view.updates, 1);

    setting.interactor->Update();
    const Matrix turned = entry();
    EXPECT_NEAR(turned[0], kTurnCos, 1e-6f);
    EXPECT_NEAR(turned[10], kTurnCos, 1e-6f);
    EXPECT_NEAR(turned[8], kTurnSin, 1e-6f);
    EXPECT_NEAR(turned[2], -kTurnSin, 1e-6f);
    EXPECT_EQ(turned[5], 1.0f);
    // A quaternion holds half the angle: sin and cos of 13.875 degrees are 0.2398078 and
    // 0.9708204. The positive y confirms the sense of the turn.
    const Quaternion rotation(turned);
    EXPECT_NEAR(rotation.y, 0.2398078f, 1e-6f);
    EXPECT_NEAR(rotation.w, 0.9708204f, 1e-6f);

    // The pending rotation is cleared: a second Update writes the entry back unchanged.
    setting.interactor->Update();
    EXPECT_EQ(entry(), turned);
    EXPECT_EQ(setting.view.updates, 1) << "Update calls no view";
}

// A drag to the right turns about the screen's vertical axis. This view takes world x onto screen
// y, so the entry must hold a turn about world x: cosines in 5 and 10, sines in 6 and 9.
TEST_F(DataTrackball, RotateTurnsAboutTheWorldAxisUnderARotatedView) {
    env.modelviewFactors[1] = rotationAboutZ90();
    setting.press(0, 0, 0);
    setting.move(0.1f, 0);
    setting.interactor->Update();
    const Matrix turned = entry();
    EXPECT_EQ(turned[0], 1.0f);
    EXPECT_NEAR(turned[5], kTurnCos, 1e-6f);
    EXPECT_NEAR(turned[10], kTurnCos, 1e-6f);
    EXPECT_NEAR(turned[6], kTurnSin, 1e-6f);
    EXPECT_NEAR(turned[9], -kTurnSin, 1e-6f);
    EXPECT_NEAR(turned[2], 0.0f, 1e-6f);
    EXPECT_NEAR(turned[8], 0.0f, 1e-6f);
}

TEST_F(DataTrackball, ScaleTakesTheLargerMotionAndDyOnATie) {
    struct Case {
        float x, y, factor;
    };
    // The factor is 1 plus the motion of larger size, sign included: (0.3, -0.1) gives 1.3 and
    // (0.1, -0.25) gives 0.75. At (-0.2, 0.2) the sizes tie and dy wins, giving 1.2 and not 0.8.
    for (const Case& c : {Case{0.05f, 0.2f, 1.2f}, Case{-0.2f, 0.2f, 1.2f}, Case{0.3f, -0.1f, 1.3f},
                          Case{-0.3f, 0.1f, 0.7f}, Case{0.1f, -0.25f, 0.75f}}) {
        // Scales multiply into the entry, so without this reset each case would build on the one
        // before.
        entry() = Matrix();
        setting.press(0, 0, 2);
        setting.move(c.x, c.y);
        setting.interactor->Update();
        const Matrix scaled = entry();
        for (int i : {0, 5, 10}) EXPECT_FLOAT_EQ(scaled[i], c.factor) << c.x << ", " << c.y;
        EXPECT_EQ(scaled[15], 1.0f);
        for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}) EXPECT_EQ(scaled[i], 0.0f) << i;
    }
}

TEST(DataTrackballPivot, ScaleAndTurnHappenAboutTheOccupiedBoxCentre) {
    // Box (0, 0, 0)-(32, 32, 32): its centre lies at world (-0.25, -0.25, -0.25),
    // which a scale by 1.2 leaves in place.
    TrackballSetting setting("data_trackball_interactor", Vector(0, 0, 0), Vector(32, 32, 32));
    setting.press(0, 0, 2);
    setting.move(0, 0.2f);
    setting.interactor->Update();
    const Matrix& scaled = setting.environment.dataVolumeMatrices[0];
    // Scaling by s about a point p leaves a translation of p * (1 - s): -0.25 * (1 - 1.2) = 0.05.
    for (int i : {12, 13, 14}) EXPECT_FLOAT_EQ(scaled[i], 0.05f);
    const Vector centre = setting.environment.dataVolumeMatrix().transformPoint(Vector(16, 16, 16));
    EXPECT_FLOAT_EQ(centre.x, -0.25f);
    EXPECT_FLOAT_EQ(centre.y, -0.25f);
    EXPECT_FLOAT_EQ(centre.z, -0.25f);
}

TEST_F(DataTrackball, OnlyTheLastTranslateStepBeforeUpdateCounts) {
    setting.press(0, 0, 1);
    setting.move(0.1f, 0);
    // The step is measured from the previous move, not from the press: (0.1, 0) to (0.1, 0.3) is
    // (0, 0.3). It replaces the pending (0.1, 0), which is why x stays 0, though both moves
    // refresh the view.
    setting.move(0.1f, 0.3f);
    setting.interactor->Update();
    EXPECT_EQ(entry()[12], 0.0f);
    EXPECT_EQ(entry()[13], 0.3f);
    EXPECT_EQ(entry()[14], 0.0f);
    EXPECT_EQ(setting.view.updates, 2);
}

TEST_F(DataTrackball, TranslateFollowsTheScreenUnderARotatedView) {
    env.modelviewFactors[1] = rotationAboutZ90();
    // A drag is a difference of two positions, so the view's own translation must not show up in
    // the entry.
    env.modelviewFactors[2] = Matrix::translation(Vector(5, 6, 7));
    setting.press(0, 0, 1);
    setting.move(0.2f, 0);
    setting.interactor->Update();
    // Screen right is world -y when the view turns world y onto screen -x.
    EXPECT_NEAR(entry()[12], 0.0f, 1e-7f);
    EXPECT_NEAR(entry()[13], -0.2f, 1e-7f);
    EXPECT_EQ(entry()[14], 0.0f);
}

TEST_F(DataTrackball, UnknownButtonKeepsTheMode) {
    // No mode yet: a drag does nothing but still counts as interaction.
    setting.press(0, 0, 3);
    setting.move(0.3f, 0.3f);
    setting.interactor->Update();
    EXPECT_EQ(entry(), Matrix());
    EXPECT_EQ(env.interactionDone, 0);

    // After a scale drag, button 3 keeps scaling.
    setting.press(0, 0, 2);
    setting.release();
    setting.press(0, 0, 3);
    setting.move(0.05f, 0.2f);
    setting.interactor->Update();
    EXPECT_EQ(entry(), Matrix::scaling(Vector(1.2f, 1.2f, 1.2f)));
}

TEST_F(DataTrackball, MovesOutsideADragDoNothing) {
    // A value the trackball does not write itself, so that any write by the stray move would show.
    env.interactionDone = 7;
    setting.move(0.5f, 0.5f);
    EXPECT_EQ(env.interactionDone, 7);
    EXPECT_EQ(setting.view.updates, 0);

    setting.release();
    // A release counts even with no press before it: it marks the interaction done and refreshes
    // the view.
    EXPECT_EQ(env.interactionDone, 1);
    EXPECT_EQ(setting.view.updates, 1);

    // After a release the mode survives, but moves are ignored again.
    setting.press(0, 0, 2);
    setting.release();
    setting.move(0.2f, 0.2f);
    setting.interactor->Update();
    EXPECT_EQ(entry(), Matrix());
    EXPECT_EQ(setting.view.updates, 2);
}

// The comparison is exact, on a matrix with rotation, uneven scale and translation. Going to the
// pivot and back with an identity step could already change the last bits.
TEST_F(DataTrackball, UpdateWithNothingPendingKeepsTheEntryExactly) {
    Matrix placed = Matrix::translation(Vector(0.3f, -0.7f, 0.1f)) * rotationAboutZ90();
    placed.scale(Vector(1.1f, 0.9f, 1.3f));
    entry() = placed;
    setting.interactor->Update();
    EXPECT_EQ(entry(), placed);
}

TEST(DataTrackballDegenerate, PointOrEmptyBoxGivesNoRotation) {
    // Both corners are the same voxel, so the box has no extent and the trackball no radius to
    // turn a drag into an angle.
    TrackballSetting point("data_trackball_interactor", Vector(20, 20, 20), Vector(20, 20, 20));
    TrackballSetting empty("data_trackball_interactor");
    empty.environment.currentDataVolume().clear();
    for (TrackballSetting* setting : {&point, &empty}) {
        setting->press(0, 0, 0);
        setting->move(0.1f, 0);
        setting->interactor->Update();
        EXPECT_EQ(setting->environment.dataVolumeMatrices[0], Matrix());
    }
}
