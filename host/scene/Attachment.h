#pragma once

#include <vector>

#include "environment/Environment.h"

// Where the centre of the selection's occupied box is shown, in normalised
// device coordinates (with its own placement).
Vector selectionCenterOnScreen(Environment& environment);

// Attaches the selection at the screen point where its occupied box's
// centre is shown now, or detaches it keeping it where it is shown, so that
// the picture does not jump.
void setSelectionAttached(Environment& environment, bool attached);

// Attaches the selection at a point in normalised device coordinates, given
// as X,Y,Z or as X,Y: without a depth, at the depth at which its occupied
// box's centre is shown now.
void attachSelectionAt(Environment& environment, const std::vector<float>& point);
