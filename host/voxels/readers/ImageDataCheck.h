#pragma once

// The structure of a VTK image data file (.vti), checked by brickvis before
// VTK's XML reader reads a byte of it: the XML's elements (at most
// kMostElements, nested at most kMostNesting deep), an ImageData whose
// WholeExtent is a grid of at most 2^31 voxels an axis, pieces inside it that
// cover all of it once, and for every data array a type, a number of
// components and a count of values whose bytes the file holds: inline text
// long enough for them, appended blocks within the file, and compression
// headers whose blocks add up to the declared bytes and fit in the file.

#include <cstddef>

#include "voxels/readers/CheckedFile.h"

constexpr std::size_t kMostElements = 100000;
constexpr std::size_t kMostNesting = 32;

// Throws std::runtime_error "cannot read PATH: ..." unless the file is
// plainly valid.
void checkImageDataStructure(const CheckedFile& file);
