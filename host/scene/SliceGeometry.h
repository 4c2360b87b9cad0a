#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "math/Matrix.h"
#include "scene/VolumeTexels.h"

using namespace brickvis;

// How a volume is cut into axis-aligned slices for one frame: across the
// axis that faces the eye most, one every spacing voxels.
struct SliceStack {
    int axis = 2;
    bool ascending = true;  // the far side is at the low coordinates
    float spacing = 1.0f;
    // The distance between two slices along the ray through the volume's
    // centre, in voxels: what one slice's opacity must stand for.
    float spacingRatio = 1.0f;
};

// dims: the volume's voxels along x, y, z.
SliceStack sliceStackFor(const Matrix& voxelToEye, const std::uint32_t dims[3], float spacing);

// Whether anything in the brick at block (bx, by, bz) can show; the slices
// skip the bricks where nothing can.
using BrickVisible = std::function<bool(std::uint32_t bx, std::uint32_t by, std::uint32_t bz)>;

// Which slice comes first.
enum class SliceOrder { FarToNear, NearToFar };

// The slices across a box (voxel coordinates) as quads in voxel
// coordinates, each slice only over the bricks visible says can show,
// neighbouring visible bricks merged into one quad. Slices are numbered in
// drawing order and can be drawn a run at a time; each layer of bricks is
// looked at once, on the first slice through it.
class SliceQuads {
public:
    SliceQuads(const SliceStack& stack, const VoxelBox& box, BrickVisible visible, SliceOrder order);

    std::uint32_t slices() const { return slices_; }
    // Draws slices [first, end) in the drawing order.
    void draw(std::uint32_t first, std::uint32_t end);

private:
    // A rectangle of a slice in the two voxel coordinates across the axis.
    struct Rect {
        float u0, u1, v0, v1;
    };
    std::vector<Rect> visibleRects(std::uint32_t brickLayer) const;
    const std::vector<Rect>& rectsOfBrickLayer(std::uint32_t brickLayer);

    SliceStack stack_;
    VoxelBox box_;
    BrickVisible visible_;
    SliceOrder order_;
    std::uint32_t slices_ = 0;
    std::vector<std::vector<Rect>> rects_;
    std::vector<bool> known_;
};

// Draws every slice of SliceQuads, far to near.
void drawSliceQuads(const SliceStack& stack, const VoxelBox& box, const BrickVisible& visible);

// Opacity alpha of one voxel's length made to stand for ratio voxels:
// 1 - (1 - alpha)^ratio.
float alphaForSpacing(float alpha, float ratio);
