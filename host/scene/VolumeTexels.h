#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "environment/Environment.h"

// The range of w that a data texture's 8-bit values stand for: the value v
// of a texel means w = low + v / 255 * (high - low). The transfer function
// is applied to w at drawing time, so the texture does not depend on it.
struct ValueScale {
    float low = 0.0f;
    float high = 1.0f;

    // w as a fraction of the range, clamped to 0..1, NaN as 0.
    float unit(float w) const;
    float valueAt(float unit) const { return low + unit * (high - low); }
};

// The finite range of w of the volume's voxels, 0 included when some brick
// is empty; 0..1 when the volume has no finite value or only one.
ValueScale valueScaleOf(const DataVolume& data);

// A block of texels, x fastest, then y, then z, with channels bytes each;
// the bytes are left as the builder wrote them (no zero fill first).
struct TexelBlock {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    int channels = 0;
    std::unique_ptr<unsigned char[]> bytes;

    std::size_t count() const { return std::size_t(width) * height * depth; }
};

// The data volume as RGBA texels: the unit gradient as 0.5 + 0.5 * g in RGB
// and w on the scale in A. Level 0 has one texel per voxel, level 1 one per
// 2 x 2 x 2 voxels, taken from the bricks' first reduced level. Built on all
// hardware threads, brick layer by brick layer; an empty brick is one fill.
TexelBlock dataTexels(const DataVolume& data, const ValueScale& scale, int level);

// w on the scale alone, in 16 bits (two bytes a texel, native order), at
// the same levels: what rays sample, so that a sharp opacity ramp or an iso
// level does not fall between the 256 steps of the RGBA texels.
TexelBlock valueTexels(const DataVolume& data, const ValueScale& scale, int level);

// Voxel coordinates of a box: origin and size along x, y, z.
struct VoxelBox {
    std::uint32_t origin[3] = {0, 0, 0};
    std::uint32_t size[3] = {0, 0, 0};

    bool empty() const { return size[0] == 0 || size[1] == 0 || size[2] == 0; }
};

// The smallest box of whole bricks (clipped to the volume) holding every
// brick with a selected (non-zero) voxel; empty when nothing is selected.
VoxelBox selectedBricks(const SelectionVolume& selection);

// One byte per voxel of the box: 255 where the voxel is selected, else 0.
TexelBlock selectionMask(const SelectionVolume& selection, const VoxelBox& box);

// One byte per cell of cellVoxels x cellVoxels x cellVoxels voxels (the
// last cells along an axis may be cut short by the volume), x fastest.
struct CellGrid {
    std::uint32_t cellVoxels = 8;
    std::uint32_t cells[3] = {0, 0, 0};
    std::vector<unsigned char> values;

    unsigned char at(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz) const {
        return values[(std::size_t(cz) * cells[1] + cy) * cells[0] + cx];
    }
};

// The peaks of a volume: per cell, the largest w on the scale (0..255) that
// a linearly filtered sample inside the cell can reach.
//
// Per brick: the brick's own maximum and those of its 26 neighbours, since
// a sample near a face blends in the next voxel, and a sample of the
// reduced level blends in the next two. An empty brick counts as w = 0.
CellGrid brickPeaks(const DataVolume& data, const ValueScale& scale);

// Per cell of 4 voxels, from the data's level-0 texels (w in A): the
// largest w among the cell's voxels and those one voxel around it, all
// that a sample inside the cell blends. Built on all hardware threads.
CellGrid cellPeaks(const TexelBlock& texels);

// Cells twice as large, each the largest of the 2 x 2 x 2 cells it holds.
CellGrid coarserPeaks(const CellGrid& grid);

// Per cell, how many cells away (along the axis farthest, at most 255) the
// nearest cell with a peak above hiddenUpTo is: 0 for such a cell, d for a
// cell whose neighbours up to d - 1 cells away are all hidden, 255 when no
// cell shows. Built on all hardware threads.
CellGrid hiddenDistances(const CellGrid& peaks, int hiddenUpTo);
