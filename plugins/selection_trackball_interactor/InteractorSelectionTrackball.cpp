#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"
#include "trackball/TrackballInteractor.h"

using namespace brickvis;

// The move of the attach point that a drag leaves for Update.
struct PointShiftState {
    Vector pendingPointShift;
};

// The trackball bound to the current selection volume; its model matrix
// follows the attach point while the selection is attached.
struct SelectionVolumeBinding {
    using ExtraState = PointShiftState;
    static BoundingBox occupiedBox(Environment& env) { return env.currentSelectionVolume().occupiedBox(); }
    static Matrix volumeMatrix(Environment& env) { return env.selectionVolumeMatrix(); }
    static Matrix& perVolumeMatrix(Environment& env) {
        return env.selectionVolumeMatrices[env.currentSelectionVolumeIndex];
    }
};

// While the selection is attached, a drag with button 1 moves the attach
// point across the screen instead of translating the volume.
class InteractorSelectionTrackball final : public trackball::TrackballInteractor<SelectionVolumeBinding> {
public:
    using TrackballInteractor::TrackballInteractor;

    // The matrix is written with the old attach point; the shift follows.
    void Update() override {
        TrackballInteractor::Update();
        environment->attachPoint += pendingPointShift;
        pendingPointShift *= 0.0f;
    }

private:
    using Mode = trackball::TrackballMode;

    // Chosen at the press: the attach flag changing during a drag keeps the mode.
    Mode modeForButton(std::int32_t button) const override {
        if (button == 1) return environment->selectionAttached ? Mode::ShiftPoint : Mode::Translate;
        return TrackballInteractor::modeForButton(button);
    }

    void step(const Vector& position) override {
        if (mode != Mode::ShiftPoint) return TrackballInteractor::step(position);
        pendingPointShift = Vector(double(position.x) - lastPosition.x, double(position.y) - lastPosition.y, 0.0);
    }
};

BRICKVIS_PLUGIN(Interactor, InteractorSelectionTrackball, "Interactor", "InteractorSelectionTrackball",
                "Interactor SelectionTrackball Version 1.0", kPluginIcon)
