/*
 * Drives the selection trackball plug-in and checks which part of the environment each drag
 * changes. While the selection is attached, button 1 moves attachPoint and a scale keeps that
 * point fixed; while it is detached, the drags go into selectionVolumeMatrices[0] just as the data
 * trackball's go into its own volume's matrix. The choice is made at the press, moves store
 * pending motion, and Update applies and clears it. One test reads the plug-in's fields straight
 * from memory, which ties the order of its members to the struct declared here.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "TrackballFixture.h"
#include "math/Quaternion.h"

namespace {

struct SelectionTrackball : ::testing::Test {
    TrackballSetting setting{"selection_trackball_interactor"};
    Environment& env = setting.environment;
    Matrix& entry() { return env.selectionVolumeMatrices[0]; }

    void attachAt(const Vector& point) {
        env.selectionAttached = true;
        env.attachPoint = point;
    }
};

// Allows a few float steps of rounding, needed because 0.15f - 0.1f is not exactly 0.05f.
void expectVector(const Vector& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

}  // namespace

TEST_F(SelectionTrackball, AttachedButtonOneDragShiftsTheAttachPoint) {
    attachAt(Vector(0.5f, 0.5f, 0.2f));
    setting.press(0.1f, 0.1f, 1, 0.7f);
    // The step is (0.05, -0.05), taking the point from (0.5, 0.5) to (0.55, 0.45). The pointer's z
    // also changes, from 0.7 to 0.9, but must not reach the point's z.
    setting.move(0.15f, 0.05f, 0.9f);
    EXPECT_EQ(env.interactionDone, 0);
    EXPECT_EQ(setting.view.updates, 1);
    expectVector(env.attachPoint, 0.5f, 0.5f, 0.2f);

    setting.interactor->Update();
    expectVector(env.attachPoint, 0.55f, 0.45f, 0.2f);
    EXPECT_EQ(entry(), Matrix());

    // The shift is cleared with the rest of the pending motion.
    setting.interactor->Update();
    expectVector(env.attachPoint, 0.55f, 0.45f, 0.2f);
}

// The same drag as in the attached case, now detached: the step lands in the entry's translation
// and the attach point stays put.
TEST_F(SelectionTrackball, ButtonOneTranslatesWhenDetached) {
    env.attachPoint = Vector(0.5f, 0.5f, 0.2f);
    setting.press(0.1f, 0.1f, 1, 0.7f);
    setting.move(0.15f, 0.05f, 0.9f);
    setting.interactor->Update();
    expectVector(env.attachPoint, 0.5f, 0.5f, 0.2f);
    EXPECT_FLOAT_EQ(entry()[12], 0.05f);
    EXPECT_FLOAT_EQ(entry()[13], -0.05f);
    EXPECT_EQ(entry()[14], 0.0f);
}

TEST_F(SelectionTrackball, ModeIsChosenAtThePress) {
    attachAt(Vector(0, 0, 0));
    setting.press(0, 0, 1);
    // Detaching in the middle of a drag must not redirect it: the move still shifts the point and
    // leaves the matrix alone.
    env.selectionAttached = false;
    setting.move(0.1f, 0.2f);
    setting.interactor->Update();
    expectVector(env.attachPoint, 0.1f, 0.2f, 0);
    EXPECT_EQ(entry(), Matrix());
}

TEST_F(SelectionTrackball, AttachedScaleHappensAboutTheAttachPoint) {
    // The pivot is the world point under the attach point: a scale leaves it
    // where it is on the screen.
    attachAt(Vector(0.5f, -0.25f, 0.0f));
    setting.press(0, 0, 2);
    setting.move(0, 0.2f);
    setting.interactor->Update();
    const Vector centre = env.selectionVolumeMatrix().transformPoint(Vector(32, 32, 32));
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, -0.25f, 1e-6f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-6f);
    EXPECT_NEAR(entry()[0], 1.2f, 1e-6f);
}

// Detached, the selection trackball is the data trackball on the other volume:
// the same input writes the same matrices.
// The instance fields as a host reads them behind the base class: the
// pending motion, the attach-point shift, then the drag state.
struct SelectionTrackballFields {
    // Stands for the hidden pointer that common ABIs place first in an object with virtual
    // functions. Without it all the offsets behind it would be wrong.
    void* virtualTable;
    Environment* environment;
    Vector lastPosition;
    Quaternion pendingRotation;
    Vector pendingScale;
    Vector pendingTranslation;
    Vector pendingPointShift;
    bool dragging;
    std::int32_t mode;
};

template <typename Field>
Field fieldAt(const Interactor& instance, std::size_t offset) {
    Field value;
    // Copies the bytes because the instance is not really a SelectionTrackballFields, so reading
    // it through a cast pointer would break the aliasing rules. Field has to be trivially
    // copyable.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&instance) + offset, sizeof value);
    return value;
}

TEST_F(SelectionTrackball, InstanceFieldsStandInTheHostsOrder) {
    attachAt(Vector(0.5f, 0.5f, 0.2f));
    setting.press(0.1f, 0.1f, 1, 0.7f);
    // Update is left out on purpose, as it would clear the pending shift: 0.35 - 0.1 = 0.25 across
    // and 0.05 - 0.1 = -0.05 up. The last position keeps the pointer's z, while the shift has
    // none.
    setting.move(0.35f, 0.05f, 0.9f);
    const Interactor& instance = *setting.interactor;
    using F = SelectionTrackballFields;
    EXPECT_EQ(fieldAt<Environment*>(instance, offsetof(F, environment)), &env);
    expectVector(fieldAt<Vector>(instance, offsetof(F, lastPosition)), 0.35f, 0.05f, 0.9f);
    expectVector(fieldAt<Vector>(instance, offsetof(F, pendingPointShift)), 0.25f, -0.05f, 0.0f);
    EXPECT_TRUE(fieldAt<bool>(instance, offsetof(F, dragging)));
    EXPECT_EQ(fieldAt<std::int32_t>(instance, offsetof(F, mode)), 4);  // the attach-point shift
}

TEST(SelectionTrackballDetached, WritesWhatTheDataTrackballWrites) {
    // The box has unequal edges and its centre, voxel (24, 36, 28.5), is off the middle of the
    // volume, so a wrong pivot or radius would show in the matrices.
    TrackballSetting data("data_trackball_interactor", Vector(8, 16, 24), Vector(40, 56, 33));
    TrackballSetting selection("selection_trackball_interactor", Vector(8, 16, 24), Vector(40, 56, 33));
    const std::function<void(TrackballSetting&)> drags[] = {
        [](TrackballSetting& s) { s.press(0.05f, -0.1f, 0); s.move(0.2f, 0.1f); s.move(0.3f, 0.15f); },
        [](TrackballSetting& s) { s.press(0.1f, 0.1f, 2); s.move(0.0f, 0.25f); },
        [](TrackballSetting& s) { s.press(-0.2f, 0.3f, 1); s.move(0.1f, -0.4f); },
        [](TrackballSetting& s) { s.press(0.4f, 0.4f, 0); s.move(-0.3f, 0.6f); },
    };
    for (TrackballSetting* s : {&data, &selection}) {
        s->environment.modelviewFactors[1] = rotationAboutZ90();
        s->environment.modelviewFactors[2] = Matrix::translation(Vector(0.1f, 0.2f, -2.0f));
        s->environment.projectionFactors[0] = Matrix::scaling(Vector(0.5f, 1.0f, 1.0f));
    }
    // The entries are not reset between drags, so each comparison also covers all the drags before
    // it. Update comes after the release, so pending motion has to outlive the drag.
    for (const auto& drag : drags) {
        for (TrackballSetting* s : {&data, &selection}) {
            drag(*s);
            s->release();
            s->interactor->Update();
        }
        EXPECT_EQ(selection.environment.selectionVolumeMatrices[0], data.environment.dataVolumeMatrices[0]);
    }
    // Rules out agreement by doing nothing; the next two lines check that neither plug-in touches
    // the other's volume.
    EXPECT_NE(data.environment.dataVolumeMatrices[0], Matrix());
    EXPECT_EQ(data.environment.selectionVolumeMatrices[0], Matrix());
    EXPECT_EQ(selection.environment.dataVolumeMatrices[0], Matrix());
}
