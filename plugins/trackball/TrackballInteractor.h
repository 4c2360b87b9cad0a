#pragma once

#include <cstdint>

#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "trackball/TrackballGeometry.h"
#include "trackball/TrackballRing.h"

namespace trackball {

using namespace brickvis;

enum class TrackballMode : std::int32_t { None = 0, Rotate = 1, Scale = 2, Translate = 3, ShiftPoint = 4 };

// The instance fields the host may read, in its order: the pending motion,
// then the fields a binding adds (the selection trackball's attach-point
// shift), then the drag state. Kept in base classes so that a binding's extra
// fields stand between the two; an empty one takes no space.
struct MotionState {
    Vector lastPosition;
    Quaternion pendingRotation;
    Vector pendingScale;
    Vector pendingTranslation;
};

struct NoExtraState {};

struct DragState {
    bool dragging = false;
    TrackballMode mode = TrackballMode::None;
};

// The trackball machine both interactors share. Mouse moves during a drag
// replace the pending motion of the drag's mode; Update folds it into the
// current volume's per-volume matrix and clears it; Draw paints the ring.
//
// Binding names the volume the trackball works on, with three static
// functions of the Environment:
//   BoundingBox occupiedBox(Environment&)   the current volume's occupied box, voxel coordinates
//   Matrix volumeMatrix(Environment&)        the current volume's model matrix
//   Matrix& perVolumeMatrix(Environment&)    its entry in the per-volume matrices
// and its extra instance fields as the type ExtraState.
template <typename Binding>
class TrackballInteractor : public Interactor,
                            protected MotionState,
                            protected Binding::ExtraState,
                            protected DragState {
public:
    explicit TrackballInteractor(Environment* env) : Interactor(env) {}

    void Update() override {
        Environment& env = *environment;
        const Vector pivot = Binding::volumeMatrix(env).transformPoint(Binding::occupiedBox(env).center());
        Matrix& entry = Binding::perVolumeMatrix(env);
        entry = appliedMotion(entry, pivot, pendingRotation, pendingScale, pendingTranslation);
        clearPendingMotion();
    }

    void Draw() override {
        drawRing(projectedSphere(), !Binding::occupiedBox(*environment).isEmpty());
    }

    void Resize(std::uint32_t, std::uint32_t) override {}

    void MousePress(const PointerEvent* event) override {
        dragging = true;
        lastPosition = positionOf(*event);
        mode = modeForButton(event->button);
    }

    void MouseRelease(const PointerEvent*) override {
        dragging = false;
        environment->interactionDone = 1;
        environment->updateViews();
    }

    void MouseMove(const PointerEvent* event) override {
        if (!dragging) return;
        const Vector position = positionOf(*event);
        step(position);
        lastPosition = position;
        environment->interactionDone = 0;
        environment->updateViews();
    }

protected:
    // Buttons 0, 1, 2 rotate, translate, scale; any other keeps the mode.
    virtual TrackballMode modeForButton(std::int32_t button) const {
        switch (button) {
            case 0: return TrackballMode::Rotate;
            case 1: return TrackballMode::Translate;
            case 2: return TrackballMode::Scale;
            default: return mode;
        }
    }

    // One step of the current mode from lastPosition to position; it replaces
    // the pending value of that mode.
    virtual void step(const Vector& position) {
        switch (mode) {
            case TrackballMode::Rotate:
                pendingRotation = rotateStep(lastPosition, position, projectedSphere(), environment->modelview());
                break;
            case TrackballMode::Scale:
                pendingScale = scaleStep(lastPosition, position);
                break;
            case TrackballMode::Translate:
                pendingTranslation = translateStep(lastPosition, position, environment->modelview());
                break;
            case TrackballMode::None:
            case TrackballMode::ShiftPoint:
                break;
        }
    }

    ProjectedSphere projectedSphere() const {
        Environment& env = *environment;
        return projectBoundingSphere(Binding::occupiedBox(env), env.modelview(), env.projection(),
                                     Binding::volumeMatrix(env));
    }

    static Vector positionOf(const PointerEvent& event) { return {event.x, event.y, event.z}; }

private:
    // Multiplied by zero rather than reset: the rotation becomes the all-zero
    // quaternion (no rotation), not the identity quaternion.
    void clearPendingMotion() {
        pendingRotation.x *= 0.0f;
        pendingRotation.y *= 0.0f;
        pendingRotation.z *= 0.0f;
        pendingRotation.w *= 0.0f;
        pendingScale *= 0.0f;
        pendingTranslation *= 0.0f;
    }
};

}  // namespace trackball
