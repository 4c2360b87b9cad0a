#pragma once

#include "python/StridedArray.h"
#include "voxels/ValueWindow.h"

// The window rule of brickvis convert (voxels/ValueWindow.h) over arrays
// of any element type and strides.

// The default window: the array's own finite range, except for a bool
// array, whose range is its type's, false..true, so that an all-true mask
// stays all 1 (a flat window would make it all 0).
ValueWindow defaultWindow(const StridedArray& array);

// The w of every element, mapped through the window, into w: one float per
// element in the array's dense order (z slowest, x fastest).
void mapArrayToW(const StridedArray& array, const ValueWindow& window, float* w);
