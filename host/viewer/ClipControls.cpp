/*
 * Steps through the faces of a clipping and moves the chosen one, printing each outcome. A press
 * either changes the face index, leaving the clipping alone, or shifts that face in the object's
 * own copy. Indices 0 to 5 are the box's faces, two per axis with the low one even; planes follow
 * from 6.
 */
#include "viewer/ClipControls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

std::string numberText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

// The box as --clip takes it: the corners are voxels, the high one the last
// voxel inside.
std::string boxText(const std::array<float, 6>& box) {
    std::string text = "box:";
    for (std::size_t k = 0; k < 6; ++k) text += (k ? "," : "") + numberText(k < 3 ? box[k] : box[k] - 1.0f);
    return text;
}

std::string planeText(const ClipPlane& plane) {
    return "plane:" + numberText(plane.normal[0]) + "," + numberText(plane.normal[1]) + "," +
           numberText(plane.normal[2]) + "," + numberText(plane.offset);
}

}  // namespace

ClipControls::ClipControls(const Clipping& clipping, const std::array<float, 3>& extent)
    : clipping_(clipping), extent_(extent) {
    // A longest edge of 512 voxels gives a step of 16 and one of 100 gives 3; below 64 the step
    // stays one voxel.
    step_ = std::max(1.0f, std::floor(std::max({extent[0], extent[1], extent[2]}) / 32.0f));
}

bool ClipControls::takes(unsigned char key) { return key == 'f' || key == 'F' || key == '(' || key == ')'; }

bool ClipControls::press(unsigned char key, std::ostream& out) {
    if (key == '(' || key == ')') return moveFace(key == '(' ? -1 : 1, out);
    // Adding faces() - 1 goes back one without taking the unsigned index below 0: with one plane,
    // F on face 0 gives (0 + 6) % 7 = 6.
    face_ = (face_ + (key == 'f' ? 1 : faces() - 1)) % faces();
    printFace(out);
    return false;
}

void ClipControls::printFace(std::ostream& out) const {
    static const char* const kAxes[3] = {"x", "y", "z"};
    out << "clip face: ";
    if (face_ < 6)
        out << kAxes[face_ / 2] << (face_ % 2 ? " high" : " low");
    else
        out << "plane " << face_ - 5;
    out << std::endl;
}

bool ClipControls::moveFace(int direction, std::ostream& out) {
    const float by = step_ * float(direction);
    if (face_ >= 6) {
        ClipPlane& plane = clipping_.planes[face_ - 6];
        plane.offset += by;
        out << "clip: " << planeText(plane) << std::endl;
        return true;
    }
    if (!clipping_.box) clipping_.box = std::array<float, 6>{0, 0, 0, extent_[0], extent_[1], extent_[2]};
    std::array<float, 6>& box = *clipping_.box;
    const std::size_t axis = face_ / 2;
    float& end = box[face_ % 2 ? 3 + axis : axis];
    // The face stops at the volume's side or a voxel from its opposite
    // face, unless it lies past that already.
    const float lowest = face_ % 2 ? box[axis] + 1.0f : 0.0f;
    const float highest = face_ % 2 ? extent_[axis] : box[3 + axis] - 1.0f;
    // A face already past its limit never jumps back to it: with an extent of 100 and a step of 3,
    // a high face at 120 stays on ) and goes to 117 on (.
    const float moved =
        direction < 0 ? std::max(end + by, std::min(end, lowest)) : std::min(end + by, std::max(end, highest));
    const bool changed = moved != end;
    end = moved;
    out << "clip: " << boxText(box) << std::endl;
    return changed;
}
