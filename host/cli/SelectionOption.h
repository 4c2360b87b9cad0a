#pragma once

#include <cstddef>
#include <iostream>
#include <string>

#include "cli/CommandConsole.h"
#include "voxels/Selection.h"

// The rule of a --select option: "threshold:LOW", "threshold:LOW:HIGH" or
// "box:X0,Y0,Z0,X1,Y1,Z1"; throws std::invalid_argument for anything else,
// and for a rule the wrong way round (LOW above HIGH, a corner beyond the
// other), which selects nothing in any volume.
SelectionRule parseSelection(const std::string& text);

// What every command that applies a selection rule says of its outcome:
// "selected N voxels" on out (the command's answers), or, when nothing was
// selected (no voxel in the range, a box outside the volume), the warning
// "brickvis: warning: selected 0 voxels" on err.
void reportSelection(std::size_t voxels, std::ostream& out = answers(), std::ostream& err = std::cerr);
