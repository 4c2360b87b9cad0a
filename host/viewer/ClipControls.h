#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>

#include "scene/Clipping.h"

// The viewer's keys that move the faces of the clipping: f and F choose the
// next and previous face (the box's low and high face along x, y and z,
// then each plane given), ( and ) move it down and up its axis (a plane
// along its normal) by a step of voxels, about a thirty-second of the
// volume's longest edge. A box face keeps within the volume, at least one
// voxel from its opposite face; without a box, the box starts as the
// volume's own. Every key prints a line: the face chosen, or the clip it
// moved as --clip takes it.
class ClipControls {
public:
    // extent: the volume's voxels along each axis, in the clipping's voxels.
    ClipControls(const Clipping& clipping, const std::array<float, 3>& extent);

    static bool takes(unsigned char key);
    // One of the keys takes: true when the clipping changed.
    bool press(unsigned char key, std::ostream& out);

    const Clipping& clipping() const { return clipping_; }

private:
    std::size_t faces() const { return 6 + clipping_.planes.size(); }
    void printFace(std::ostream& out) const;
    bool moveFace(int direction, std::ostream& out);

    Clipping clipping_;
    std::array<float, 3> extent_;
    std::size_t face_ = 0;
    float step_ = 1.0f;
};
