/*
 * Applies one clipping in three ways: as uniforms for a program, as a test that rules out whole
 * regions, and as a cut of a box of voxels. The test and the cut may keep too much, so the exact
 * edge is left to the uniforms.
 */
#include "scene/Clipping.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "scene/VolumePrograms.h"

void setClipUniforms(unsigned int program, const Clipping& clipping, const std::array<float, 3>& extent) {
    const std::array<float, 6> box =
        clipping.box.value_or(std::array<float, 6>{0, 0, 0, extent[0], extent[1], extent[2]});
    setUniform(program, "clipLow", box[0], box[1], box[2]);
    setUniform(program, "clipHigh", box[3], box[4], box[5]);
    // A plane of no normal keeps every point: 0 >= -1.
    float planes[4 * Clipping::kMaxPlanes] = {};
    // Every slot is written, so a plane set earlier does not linger in the program.
    for (std::size_t k = 0; k < Clipping::kMaxPlanes; ++k) {
        float* plane = planes + 4 * k;
        if (k < clipping.planes.size()) {
            std::copy(clipping.planes[k].normal.begin(), clipping.planes[k].normal.end(), plane);
            plane[3] = clipping.planes[k].offset;
        } else {
            plane[3] = -1.0f;
        }
    }
    glUniform4fv(glGetUniformLocation(program, "clipPlanes"), GLsizei(Clipping::kMaxPlanes), planes);
}

bool clipsAway(const Clipping& clipping, const std::array<std::array<double, 3>, 2>& region) {
    // Touching is not overlapping: a region ending at 8 is clipped away by a box starting at 8.
    if (clipping.box)
        for (std::size_t a = 0; a < 3; ++a)
            if (region[1][a] <= (*clipping.box)[a] || region[0][a] >= (*clipping.box)[3 + a]) return true;
    for (const ClipPlane& plane : clipping.planes) {
        // The corner farthest along the normal is kept when any point is.
        double farthest = 0;
        // With normal (1, 0, 0) and a region from 0 to 8 along x, farthest is 8: offset 9 clips it
        // away, offset 8 does not.
        for (std::size_t a = 0; a < 3; ++a) farthest += plane.normal[a] * region[plane.normal[a] > 0 ? 1 : 0][a];
        if (farthest < plane.offset) return true;
    }
    return false;
}

VoxelBox clippedBox(const VoxelBox& box, const Clipping& clipping) {
    if (!clipping.box) return box;
    VoxelBox kept;
    for (int a = 0; a < 3; ++a) {
        // A box from 2.3 to 5.1 gives low 2 and high 6, so 4 voxels.
        const double low = std::max(double(box.origin[a]), std::floor(double((*clipping.box)[a])));
        const double high = std::min(double(box.origin[a]) + box.size[a], std::ceil(double((*clipping.box)[3 + a])));
        // One empty axis empties the whole box; leaving here also keeps a negative size from the
        // unsigned cast.
        if (!(high > low)) return VoxelBox();
        kept.origin[a] = std::uint32_t(low);
        kept.size[a] = std::uint32_t(high - low);
    }
    return kept;
}
