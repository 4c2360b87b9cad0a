#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "math/Matrix.h"
#include "paging/BrickSource.h"

// Which bricks a view draws, and at which level: a cut through the octree of
// levels that covers what the view sees of the volume, each brick at the
// coarsest level whose voxels cover no more than a pixel where the brick
// comes nearest to the eye.

namespace paging {

struct Camera {
    Matrix viewProjection;  // world to clip coordinates
    std::uint32_t width = 0, height = 0;  // the viewport, in pixels
};

struct SelectionOptions {
    // Levels coarser than at rest: 1 while a drag goes on, which lets a
    // voxel cover up to 2 pixels.
    int coarserLevels = 0;
    // Never more bricks than this (the room in the cache): where the view
    // asks for more, the bricks it needs least (whose voxels cover the fewest
    // pixels) stay coarser. At least the coarsest level's visible bricks.
    std::size_t maxBricks = std::numeric_limits<std::size_t>::max();
    // Whether no value of a range can show (under the transfer function);
    // without it, nothing is hidden.
    std::function<bool(const ValueRange&)> hidden;
    // Whether a brick whose values lie in a range and which covers a region
    // of level-0 voxels (its low and high corners) may hold voxels of a
    // selection, which show whatever the transfer function: such a brick is
    // never hidden. Without it, none is.
    std::function<bool(const ValueRange&, const std::array<std::array<double, 3>, 2>&)> selected;
    // Whether nothing of a region of level-0 voxels (its low and high
    // corners) is drawn, the clipping cutting it away; without it, all is.
    std::function<bool(const std::array<std::array<double, 3>, 2>&)> clippedAway;
};

struct SelectedBrick {
    BrickKey key;
    // The clip w of the brick's point nearest the eye: its depth, by which
    // bricks are ordered.
    double depth = 0.0;
    // The most pixels one of its voxels covers on the screen.
    double voxelPixels = 0.0;
};

// The bricks to draw, nearest first: none outside the view's frustum or
// clipped away, none whose values cannot show (unless selected), none beneath a brick whose values and those
// beneath it cannot. voxelToWorld places the volume, whose level-0 voxel
// (i, j, k) spans [i, i + 1) x [j, j + 1) x [k, k + 1).
std::vector<SelectedBrick> selectBricks(const BrickSource& source, const Camera& camera, const Matrix& voxelToWorld,
                                        const SelectionOptions& options = {});

}  // namespace paging
