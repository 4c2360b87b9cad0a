#pragma once

#include <cstdint>

#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "trackball/TrackballGeometry.h"
#include "trackball/TrackballRing.h"

namespace trackball {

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

// The trackball machine both interactors share: the fields an interactor
// instance holds behind its Interactor base, and what its operations do.
// Mouse moves during a drag replace the pending motion of the drag's mode;
// update folds it into the current volume's per-volume matrix and clears it;
// draw paints the ring.
//
// Binding names the volume the trackball works on, with three static
// functions of the Environment:
//   BoundingBox occupiedBox(Environment&)   the current volume's occupied box, voxel coordinates
//   Matrix volumeMatrix(Environment&)        the current volume's model matrix
//   Matrix& perVolumeMatrix(Environment&)    its entry in the per-volume matrices
// its extra instance fields as the type ExtraState, and the hooks of
// PlainTrackball (which a binding derives from to keep them as they are).
template <typename Binding>
class Trackball : public MotionState, public Binding::ExtraState, public DragState {
public:
    void update(Environment& env) {
        const Vector pivot = Binding::volumeMatrix(env).transformPoint(Binding::occupiedBox(env).center());
        Matrix& entry = Binding::perVolumeMatrix(env);
        entry = appliedMotion(entry, pivot, pendingRotation, pendingScale, pendingTranslation);
        clearPendingMotion();
        Binding::afterUpdate(env, *this);
    }

    void draw(Environment& env) const { drawRing(projectedSphere(env), !Binding::occupiedBox(env).isEmpty()); }

    void press(Environment& env, const brickvis::PointerEvent& event) {
        dragging = true;
        lastPosition = positionOf(event);
        mode = Binding::modeForButton(env, event.button, mode);
    }

    void release(Environment& env) {
        dragging = false;
        env.interactionDone = 1;
        env.updateViews();
    }

    void move(Environment& env, const brickvis::PointerEvent& event) {
        if (!dragging) return;
        const Vector position = positionOf(event);
        if (!Binding::step(env, *this, position)) step(env, position);
        lastPosition = position;
        env.interactionDone = 0;
        env.updateViews();
    }

private:
    // One step of the current mode from lastPosition to position; it replaces
    // the pending value of that mode.
    void step(Environment& env, const Vector& position) {
        switch (mode) {
            case TrackballMode::Rotate:
                pendingRotation = rotateStep(lastPosition, position, projectedSphere(env), env.modelview());
                break;
            case TrackballMode::Scale:
                pendingScale = scaleStep(lastPosition, position);
                break;
            case TrackballMode::Translate:
                pendingTranslation = translateStep(lastPosition, position, env.modelview());
                break;
            case TrackballMode::None:
            case TrackballMode::ShiftPoint:
                break;
        }
    }

    ProjectedSphere projectedSphere(Environment& env) const {
        return projectBoundingSphere(Binding::occupiedBox(env), env.modelview(), env.projection(),
                                     Binding::volumeMatrix(env));
    }

    static Vector positionOf(const brickvis::PointerEvent& event) { return {event.x, event.y, event.z}; }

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

// The hooks of a trackball that adds nothing to the machine.
struct PlainTrackball {
    using ExtraState = NoExtraState;

    // Buttons 0, 1, 2 rotate, translate, scale; any other keeps the mode.
    static TrackballMode modeForButton(Environment&, std::int32_t button, TrackballMode current) {
        switch (button) {
            case 0: return TrackballMode::Rotate;
            case 1: return TrackballMode::Translate;
            case 2: return TrackballMode::Scale;
            default: return current;
        }
    }

    // A step the binding makes itself; false leaves it to the machine.
    template <typename Machine>
    static bool step(Environment&, Machine&, const Vector&) {
        return false;
    }

    // After the motion is folded in and cleared.
    template <typename Machine>
    static void afterUpdate(Environment&, Machine&) {}
};

}  // namespace trackball

// An interactor plug-in class CLASS over the trackball bound by BINDING: an
// Interactor whose only field is the machine.
#define BRICKVIS_TRACKBALL_INTERACTOR(CLASS, BINDING)                                                   \
    class CLASS final : public Interactor {                                                             \
    public:                                                                                             \
        explicit CLASS(Environment* env) : Interactor(env) {}                                           \
        void Update() override { trackball_.update(*environment); }                                     \
        void Draw() override { trackball_.draw(*environment); }                                         \
        void Resize(std::uint32_t, std::uint32_t) override {}                                           \
        void MousePress(const brickvis::PointerEvent* event) override { trackball_.press(*environment, *event); } \
        void MouseRelease(const brickvis::PointerEvent*) override { trackball_.release(*environment); }           \
        void MouseMove(const brickvis::PointerEvent* event) override { trackball_.move(*environment, *event); }   \
                                                                                                        \
    private:                                                                                            \
        trackball::Trackball<BINDING> trackball_;                                                       \
    }
