#pragma once

#include <string>

#include "HostSession.h"

// One scripted mouse drag: which trackball, the button, and where the
// pointer goes down and comes up, in normalised device coordinates.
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
