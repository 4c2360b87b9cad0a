/*
 * Moves the selection between placement by its own matrix and attachment to a screen point,
 * working from the environment's matrices as they stand at the call.
 */
#include "scene/Attachment.h"

Vector selectionCenterOnScreen(Environment& env) {
    const Matrix clip = env.projection() * (env.modelview() * env.selectionVolumeMatrix());
    return clip.transformPoint(env.currentSelectionVolume().occupiedBox().center());
}

void setSelectionAttached(Environment& env, bool attached) {
    if (attached == env.selectionAttached) return;
    if (attached) {
        env.attachPoint = selectionCenterOnScreen(env);
        env.selectionAttached = true;
        return;
    }
    // Fold the attach shift into the placement: Pre * S' * Post * N equals
    // the attached matrix Pre * S * Post * N * T(shift).
    const Matrix shown = env.selectionVolumeMatrix();
    // shown is read above while the selection is still attached, so that it holds the shift.
    env.selectionAttached = false;
    const Matrix n = Environment::normalisation(env.currentSelectionVolume());
    Matrix& placement = env.selectionVolumeMatrices[env.currentSelectionVolumeIndex];
    // Solved for S': Pre's inverse goes on the left, N's and then Post's on the right.
    placement = env.volumeMatrixPre.inverse() * shown * n.inverse() * env.volumeMatrixPost.inverse();
}

void attachSelectionAt(Environment& environment, const std::vector<float>& point) {
    // Read before the attach point changes, so X,Y alone keeps the depth shown until now.
    const float depth = point.size() == 3 ? point[2] : selectionCenterOnScreen(environment).z;
    environment.selectionAttached = true;
    environment.attachPoint = Vector(point[0], point[1], depth);
}
