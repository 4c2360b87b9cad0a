#pragma once

#include <string>
#include <vector>

#include "hosting/HostSession.h"

// One scripted mouse drag: which trackball, the button (0 rotate, 1
// translate or shift the attach point, 2 scale), and where the pointer goes
// down and comes up, in normalised device coordinates.
struct DragSpec {
    Trackball trackball = Trackball::Data;
    int button = 0;
    Vector from;
    Vector to;
};

// "data|selection:rotate|translate|scale:X0,Y0:X1,Y1" (the button may also be
// given as 0, 1 or 2; translate moves the attach point of an attached
// selection); throws std::invalid_argument for anything else.
DragSpec parseDrag(const std::string& text);

// Plays the drag as a window would send it to the session's trackball:
// press at from, steps moves towards to, release; the trackball's Update runs
// after every move, as a host redraws between events.
void playDrag(HostSession& session, const DragSpec& drag, int steps = 8);

// Plays the drags in order; returns the trackball dragged last, or first
// when there are none (the trackball whose ring a picture shows).
Trackball playDrags(HostSession& session, const std::vector<DragSpec>& drags, Trackball first);
