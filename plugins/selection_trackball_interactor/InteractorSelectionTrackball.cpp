#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"
#include "trackball/TrackballInteractor.h"

// The move of the attach point that a drag leaves for Update.
struct PointShiftState {
    Vector pendingPointShift;
};

// The trackball bound to the current selection volume; its model matrix
// follows the attach point while the selection is attached. While attached,
// a drag with button 1 moves the attach point across the screen instead of
// translating the volume.
struct SelectionVolumeBinding : trackball::PlainTrackball {
    using ExtraState = PointShiftState;
    using Mode = trackball::TrackballMode;

    static BoundingBox occupiedBox(Environment& env) { return env.currentSelectionVolume().occupiedBox(); }
    static Matrix volumeMatrix(Environment& env) { return env.selectionVolumeMatrix(); }
    static Matrix& perVolumeMatrix(Environment& env) {
        return env.selectionVolumeMatrices[env.currentSelectionVolumeIndex];
    }

    // Chosen at the press: the attach flag changing during a drag keeps the mode.
    static Mode modeForButton(Environment& env, std::int32_t button, Mode current) {
        if (button == 1) return env.selectionAttached ? Mode::ShiftPoint : Mode::Translate;
        return PlainTrackball::modeForButton(env, button, current);
    }

    template <typename Machine>
    static bool step(Environment&, Machine& m, const Vector& position) {
        if (m.mode != Mode::ShiftPoint) return false;
        m.pendingPointShift =
            Vector(double(position.x) - m.lastPosition.x, double(position.y) - m.lastPosition.y, 0.0);
        return true;
    }

    // The matrix was written with the old attach point; the shift follows.
    template <typename Machine>
    static void afterUpdate(Environment& env, Machine& m) {
        env.attachPoint += m.pendingPointShift;
        m.pendingPointShift *= 0.0f;
    }
};

BRICKVIS_TRACKBALL_INTERACTOR(InteractorSelectionTrackball, SelectionVolumeBinding);

BRICKVIS_PLUGIN(Interactor, InteractorSelectionTrackball, "Interactor", "InteractorSelectionTrackball",
                "Interactor SelectionTrackball Version 1.0", kPluginIcon)
