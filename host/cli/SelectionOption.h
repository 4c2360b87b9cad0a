#pragma once

#include <string>

#include "volumes/Selection.h"

// The rule of a --select option: "threshold:LOW", "threshold:LOW:HIGH" or
// "box:X0,Y0,Z0,X1,Y1,Z1"; throws std::invalid_argument for anything else.
SelectionRule parseSelection(const std::string& text);
