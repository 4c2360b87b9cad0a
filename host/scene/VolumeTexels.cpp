/*
 * Turns volumes held as bricks of 8 voxels along an edge into dense blocks of texels, and derives
 * small grids of bytes that tell which regions hold nothing to draw. A value scale is taken from
 * the data first; the data texels, the 16-bit values and the brick peaks all place w on it, so
 * they agree only when given the same scale. The selection takes two steps: the box of its
 * selected bricks, then a mask over that box. Peaks are found per brick from the stored maxima or
 * per cell from finished data texels, and a grid of peaks can be halved or turned into distances
 * to the nearest cell that shows. The heavier passes run in parallel without locks, each work item
 * writing texels or values of its own.
 */
#include "scene/VolumeTexels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxels/Parallel.h"
#include "voxels/UnitBytes.h"

namespace {

// Rounds up, so a partly filled cell at the border keeps a texel: 13 voxels give 13 texels at
// level 0, 7 at level 1 and 4 at level 2.
std::uint32_t reduced(std::uint32_t voxels, int level) { return (voxels + (1u << level) - 1) >> level; }

TexelBlock makeBlock(std::uint32_t width, std::uint32_t height, std::uint32_t depth, int channels) {
    TexelBlock block;
    block.width = width;
    block.height = height;
    block.depth = depth;
    block.channels = channels;
    // The bytes start uninitialised, so a caller has to write each texel; the bricks it visits
    // must cover the whole block.
    block.bytes.reset(new unsigned char[block.count() * std::size_t(channels)]);
    return block;
}

// The part of a brick's cube of edge texels at brick (bx, by, bz) that lies
// inside the block, as first texel and extent along each axis.
struct BrickSpan {
    std::uint32_t first[3];
    std::uint32_t extent[3];
};

// Cuts the brick off at the block's far border: with a width of 13 and an edge of 8, brick 1
// starts at texel 8 and extends over 5. The brick must start inside the block, or the unsigned
// subtraction wraps around.
BrickSpan spanOf(const TexelBlock& block, std::uint32_t edge, const std::uint32_t brick[3]) {
    const std::uint32_t limit[3] = {block.width, block.height, block.depth};
    BrickSpan span;
    for (int a = 0; a < 3; ++a) {
        span.first[a] = brick[a] * edge;
        span.extent[a] = std::min(edge, limit[a] - span.first[a]);
    }
    return span;
}

// The first factor is widened to size_t, which carries the whole index past 32 bits for large
// blocks.
unsigned char* texelAt(TexelBlock& block, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return block.bytes.get() + ((std::size_t(z) * block.height + y) * block.width + x) * std::size_t(block.channels);
}

// Writes value to every texel of the span.
void fillSpan(TexelBlock& block, const BrickSpan& span, const unsigned char* value) {
    for (std::uint32_t z = 0; z < span.extent[2]; ++z)
        for (std::uint32_t y = 0; y < span.extent[1]; ++y) {
            unsigned char* row = texelAt(block, span.first[0], span.first[1] + y, span.first[2] + z);
            for (std::uint32_t x = 0; x < span.extent[0]; ++x)
                std::memcpy(row + std::size_t(x) * block.channels, value, std::size_t(block.channels));
        }
}

// Calls write(texel, cell) for every texel of the span with the brick's
// cell of that level standing for it.
template <typename Cell, typename Write>
void writeSpan(TexelBlock& block, const BrickSpan& span, const Brick<Cell>& brick, int level, Write write) {
    // A brick has 8 cells along an edge at level 0 and 1 at level 3, the last level this shift
    // leaves a cell for.
    const std::uint32_t edge = 8u >> level;
    const Cell* cells = brick.cells + Brick<Cell>::kLevelStart[level];
    for (std::uint32_t z = 0; z < span.extent[2]; ++z)
        for (std::uint32_t y = 0; y < span.extent[1]; ++y) {
            unsigned char* row = texelAt(block, span.first[0], span.first[1] + y, span.first[2] + z);
            // Steps by the brick's full edge even where the span is cut short, since the brick's
            // cells are stored whole.
            const Cell* from = cells + (z * edge + y) * edge;
            for (std::uint32_t x = 0; x < span.extent[0]; ++x) write(row + std::size_t(x) * block.channels, from[x]);
        }
}

// Calls visit(brick, bx, by, bz) for the bricks of the blocks from first to
// first + count along each axis, one row of bricks (along x) per work item,
// rows spread over all hardware threads.
template <typename Cell, typename Visit>
void forEachBrickInParallel(const Volume<Cell>& volume, const std::uint32_t first[3], const std::uint32_t count[3],
                            Visit visit) {
    // Visits run concurrently and in no fixed order, so visit may write only to places that belong
    // to its own brick.
    forEachInParallel(std::size_t(count[1]) * count[2], [&](std::size_t row) {
        const std::uint32_t by = first[1] + std::uint32_t(row % count[1]);
        const std::uint32_t bz = first[2] + std::uint32_t(row / count[1]);
        for (std::uint32_t bx = first[0]; bx < first[0] + count[0]; ++bx) {
            const std::uint32_t brick[3] = {bx, by, bz};
            // Bricks are looked up by voxel coordinates, hence the factor of 8; the range must lie
            // inside the volume's blocks.
            visit(*volume.brickAt(bx * 8, by * 8, bz * 8), brick);
        }
    });
}

}  // namespace

float ValueScale::unit(float w) const {
    const float u = (w - low) / (high - low);
    // Clamps to 0..1, which the conversions to integers rely on. A NaN fails the comparison and
    // becomes 0. On a scale from -100 to 300, w = 100 gives 0.5 and w = 500 gives 1.
    return u > 0.0f ? std::min(u, 1.0f) : 0.0f;
}

// Merges the extremes stored with the bricks instead of reading cells, so the cost grows with the
// number of bricks.
ValueScale valueScaleOf(const DataVolume& data) {
    float low = INFINITY, high = -INFINITY;
    const auto include = [&](float w) {
        // One infinity would stretch the scale until all finite values fell together, and a NaN
        // has no place on it.
        if (!std::isfinite(w)) return;
        low = std::min(low, w);
        high = std::max(high, w);
    };
    data.forEachBlock([&](std::uint32_t, std::uint32_t, std::uint32_t, const DataBrick& brick) {
        // Persistent bricks count as the value 0 throughout, here and when texels and peaks are
        // made, so 0 has to be on the scale.
        if (brick.persistent) {
            include(0.0f);
            return;
        }
        include(brick.minimum.w);
        include(brick.maximum.w);
    });
    // True when no finite value was found (low is still above high) and when all values are equal;
    // either would leave unit() without a usable range to divide by.
    if (!(high > low)) return {};
    return {low, high};
}

TexelBlock dataTexels(const DataVolume& data, const ValueScale& scale, int level) {
    TexelBlock block = makeBlock(reduced(data.width(), level), reduced(data.height(), level),
                                 reduced(data.depth(), level), 4);
    // A zero gradient lies at 0.5, which is 128 as a byte, and w = 0 goes wherever the scale puts
    // it, not necessarily to byte 0.
    const unsigned char empty[4] = {128, 128, 128, unitByte(scale.unit(0.0f))};
    const std::uint32_t first[3] = {0, 0, 0};
    const std::uint32_t blocks[3] = {data.blocksX(), data.blocksY(), data.blocksZ()};
    forEachBrickInParallel(data, first, blocks, [&](const DataBrick& brick, const std::uint32_t at[3]) {
        // The brick's edge shrinks with the level just as the block's size does, so brick indices
        // stay the same at all levels.
        const BrickSpan span = spanOf(block, 8u >> level, at);
        if (brick.persistent) return fillSpan(block, span, empty);
        writeSpan(block, span, brick, level, [&](unsigned char* texel, const DataCell& cell) {
            texel[0] = gradientByte(cell.x);
            texel[1] = gradientByte(cell.y);
            texel[2] = gradientByte(cell.z);
            texel[3] = unitByte(scale.unit(cell.w));
        });
    });
    return block;
}

TexelBlock valueTexels(const DataVolume& data, const ValueScale& scale, int level) {
    TexelBlock block = makeBlock(reduced(data.width(), level), reduced(data.height(), level),
                                 reduced(data.depth(), level), 2);
    // Rounds to the nearest step: 0.25 becomes 16383.75 + 0.5, cut to 16384. The input must be
    // within 0..1; 1 gives 65535.5, cut to 65535, the largest that fits.
    const auto wide = [](float unit) { return static_cast<std::uint16_t>(unit * 65535.0f + 0.5f); };
    const std::uint16_t empty = wide(scale.unit(0.0f));
    const std::uint32_t first[3] = {0, 0, 0};
    const std::uint32_t blocks[3] = {data.blocksX(), data.blocksY(), data.blocksZ()};
    forEachBrickInParallel(data, first, blocks, [&](const DataBrick& brick, const std::uint32_t at[3]) {
        const BrickSpan span = spanOf(block, 8u >> level, at);
        // The two bytes of a texel are one 16-bit number in the machine's own byte order, as in
        // the memcpy below.
        if (brick.persistent) return fillSpan(block, span, reinterpret_cast<const unsigned char*>(&empty));
        writeSpan(block, span, brick, level, [&](unsigned char* texel, const DataCell& cell) {
            const std::uint16_t value = wide(scale.unit(cell.w));
            std::memcpy(texel, &value, sizeof value);
        });
    });
    return block;
}

// Gathers the lowest and highest block index with a selection along each axis, then converts them
// to voxels, so the box consists of whole bricks and its origin is a multiple of 8.
VoxelBox selectedBricks(const SelectionVolume& selection) {
    std::uint32_t low[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}, high[3] = {0, 0, 0};
    bool any = false;
    selection.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const SelectionBrick& brick) {
        if (brick.box.isEmpty()) return;
        any = true;
        const std::uint32_t at[3] = {bx, by, bz};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], at[a]);
            high[a] = std::max(high[a], at[a]);
        }
    });
    VoxelBox box;
    // Without this return the untouched limits would be turned into a meaningless box.
    if (!any) return box;
    const std::uint32_t dims[3] = {selection.width(), selection.height(), selection.depth()};
    for (int a = 0; a < 3; ++a) {
        box.origin[a] = low[a] * 8;
        // The last brick may reach past the volume: with 20 voxels and bricks 1 to 2 selected, the
        // origin is 8 and the size min(20, 24) - 8 = 12.
        box.size[a] = std::min(dims[a], (high[a] + 1) * 8) - box.origin[a];
    }
    return box;
}

TexelBlock selectionMask(const SelectionVolume& selection, const VoxelBox& box) {
    TexelBlock block = makeBlock(box.size[0], box.size[1], box.size[2], 1);
    const unsigned char unselected = 0;
    // Exact only for an origin on a brick border, as selectedBricks gives it; the mask's first
    // texel is taken to be the first brick's first voxel.
    const std::uint32_t first[3] = {box.origin[0] / 8, box.origin[1] / 8, box.origin[2] / 8};
    const std::uint32_t count[3] = {(box.size[0] + 7) / 8, (box.size[1] + 7) / 8, (box.size[2] + 7) / 8};
    forEachBrickInParallel(selection, first, count, [&](const SelectionBrick& brick, const std::uint32_t at[3]) {
        // The block begins at the box's origin, so the brick's place is counted from there and not
        // from the volume's corner.
        const std::uint32_t inBox[3] = {at[0] - first[0], at[1] - first[1], at[2] - first[2]};
        const BrickSpan span = spanOf(block, 8, inBox);
        // Bricks inside the box may have nothing selected; their texels still need zeros, because
        // the block starts uninitialised.
        if (brick.box.isEmpty()) return fillSpan(block, span, &unselected);
        writeSpan(block, span, brick, 0,
                  [](unsigned char* texel, float value) { *texel = value != 0.0f ? 255 : 0; });
    });
    return block;
}

namespace {

// Each value becomes the largest of itself and its neighbours one step
// before and after along the axis.
void dilateAlong(CellGrid& peaks, int axis) {
    const std::uint32_t* n = peaks.cells;
    const std::size_t stride = axis == 0 ? 1 : axis == 1 ? n[0] : std::size_t(n[0]) * n[1];
    // Reading from a copy keeps the spread to one step: 9 0 0 becomes 9 9 0, where working in
    // place would carry the 9 on to the end of the line.
    const std::vector<unsigned char> before = peaks.values;
    for (std::uint32_t z = 0; z < n[2]; ++z)
        for (std::uint32_t y = 0; y < n[1]; ++y)
            for (std::uint32_t x = 0; x < n[0]; ++x) {
                const std::uint32_t at[3] = {x, y, z};
                const std::size_t i = (std::size_t(z) * n[1] + y) * n[0] + x;
                unsigned char& peak = peaks.values[i];
                if (at[axis] > 0) peak = std::max(peak, before[i - stride]);
                if (at[axis] + 1 < n[axis]) peak = std::max(peak, before[i + stride]);
            }
}

}  // namespace

// Gives each brick the largest value of itself and its surrounding bricks, diagonal ones included,
// so a brick counts as hidden only if values blended in from across its border are hidden too.
CellGrid brickPeaks(const DataVolume& data, const ValueScale& scale) {
    CellGrid peaks;
    peaks.cells[0] = data.blocksX();
    peaks.cells[1] = data.blocksY();
    peaks.cells[2] = data.blocksZ();
    peaks.values.resize(data.brickCount());
    const std::uint32_t first[3] = {0, 0, 0};
    // Reading each brick's maximum is a cache miss per brick: spread over the cores.
    forEachBrickInParallel(data, first, peaks.cells, [&](const DataBrick& brick, const std::uint32_t at[3]) {
        const float maximum = brick.persistent ? 0.0f : brick.maximum.w;
        // A NaN maximum says nothing of the other cells: such a brick is always drawn.
        peaks.values[(std::size_t(at[2]) * peaks.cells[1] + at[1]) * peaks.cells[0] + at[0]] =
            std::isnan(maximum) ? 255 : unitByte(scale.unit(maximum));
    });
    // Three passes in a row cover the full 3 x 3 x 3 neighbourhood, since each pass spreads what
    // the one before has already spread.
    for (int axis = 0; axis < 3; ++axis) dilateAlong(peaks, axis);
    return peaks;
}

namespace {

constexpr std::uint32_t kCellVoxels = 4;

std::uint32_t cellsAlong(std::uint32_t voxels) { return (voxels + kCellVoxels - 1) / kCellVoxels; }

// The largest of count values step apart over the voxels of cell c and one
// voxel on each side, within [0, voxels).
unsigned char cellMaximum(const unsigned char* values, std::size_t step, std::uint32_t c, std::uint32_t voxels) {
    // The test keeps the unsigned subtraction from wrapping at cell 0. With 13 voxels, cell 1
    // looks at voxels 3 to 8 and cell 3 at 11 and 12. The extra voxel on each side accounts for
    // interpolation across the cell's border.
    const std::uint32_t first = c * kCellVoxels > 0 ? c * kCellVoxels - 1 : 0;
    const std::uint32_t end = std::min(voxels, c * kCellVoxels + kCellVoxels + 1);
    unsigned char largest = 0;
    for (std::uint32_t i = first; i < end; ++i) largest = std::max(largest, values[i * step]);
    return largest;
}

}  // namespace

// Separably: rows along x become cells, then along y, then along z.
CellGrid cellPeaks(const TexelBlock& texels) {
    // Expects texels of 4 channels as dataTexels makes them, and looks only at the fourth, w on
    // the scale.
    const std::uint32_t w = texels.width, h = texels.height, d = texels.depth;
    CellGrid grid;
    grid.cellVoxels = kCellVoxels;
    grid.cells[0] = cellsAlong(w);
    grid.cells[1] = cellsAlong(h);
    grid.cells[2] = cellsAlong(d);
    const std::uint32_t cx = grid.cells[0], cy = grid.cells[1], cz = grid.cells[2];
    std::vector<unsigned char> alongY(std::size_t(cx) * cy * d);
    forEachInParallel(d, [&](std::size_t z) {
        // This layer's rows, each already made cells along x.
        std::vector<unsigned char> alongX(std::size_t(cx) * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            const unsigned char* row = &texels.bytes[((z * h + y) * w) * 4 + 3];
            for (std::uint32_t c = 0; c < cx; ++c) alongX[y * cx + c] = cellMaximum(row, 4, c, w);
        }
        // Neighbours along y lie cx apart in alongX, so each column is reduced with that step.
        for (std::uint32_t x = 0; x < cx; ++x)
            for (std::uint32_t c = 0; c < cy; ++c) alongY[(z * cy + c) * cx + x] = cellMaximum(&alongX[x], cx, c, h);
    });
    grid.values.resize(std::size_t(cx) * cy * cz);
    // Starts only after all layers are done, because a cell reads up to 6 of them: its own 4 and
    // one on each side.
    forEachInParallel(cz, [&](std::size_t c) {
        for (std::size_t i = 0; i < std::size_t(cx) * cy; ++i)
            grid.values[c * cx * cy + i] = cellMaximum(&alongY[i], std::size_t(cx) * cy, std::uint32_t(c), d);
    });
    return grid;
}

CellGrid coarserPeaks(const CellGrid& grid) {
    CellGrid coarse;
    coarse.cellVoxels = grid.cellVoxels * 2;
    // Rounds up, so 5 cells become 3 and the last one stands for a single finer cell.
    for (int a = 0; a < 3; ++a) coarse.cells[a] = (grid.cells[a] + 1) / 2;
    coarse.values.assign(std::size_t(coarse.cells[0]) * coarse.cells[1] * coarse.cells[2], 0);
    for (std::uint32_t z = 0; z < grid.cells[2]; ++z)
        for (std::uint32_t y = 0; y < grid.cells[1]; ++y)
            for (std::uint32_t x = 0; x < grid.cells[0]; ++x) {
                // Takes the maximum, not the mean, so a coarse cell never claims less than any of
                // the up to 8 cells it covers.
                unsigned char& peak = coarse.values[(std::size_t(z / 2) * coarse.cells[1] + y / 2) * coarse.cells[0] + x / 2];
                peak = std::max(peak, grid.at(x, y, z));
            }
    return coarse;
}

namespace {

// Along every line of the grid on the axis: each value becomes the least of
// max(distance along the line, value) over the line, the distance of one
// axis folded into those of the others. Values never exceed 255.
void foldDistancesAlong(CellGrid& grid, int axis) {
    const std::uint32_t* n = grid.cells;
    const std::size_t stride = axis == 0 ? 1 : axis == 1 ? n[0] : std::size_t(n[0]) * n[1];
    // u and v are the two other axes; together they number the lines, which share no values and
    // can be rewritten in parallel.
    const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
    const std::uint32_t length = n[axis];
    forEachInParallel(std::size_t(n[u]) * n[v], [&](std::size_t line) {
        std::uint32_t at[3] = {0, 0, 0};
        at[u] = std::uint32_t(line % n[u]);
        at[v] = std::uint32_t(line / n[u]);
        unsigned char* first = &grid.values[(std::size_t(at[2]) * n[1] + at[1]) * n[0] + at[0]];
        // The distances must come from the line as it was before this pass, so it is copied before
        // being overwritten.
        std::vector<unsigned char> before(length);
        for (std::uint32_t i = 0; i < length; ++i) before[i] = first[i * stride];
        for (std::uint32_t i = 0; i < length; ++i) {
            unsigned best = before[i];
            // A value k steps away can give no less than k, so the search ends once k reaches the
            // best found. In 255 255 0 255 the first entry finds max(2, 0) = 2 and stops; the line
            // becomes 2 1 0 1.
            for (unsigned k = 1; k < best; ++k) {
                if (i >= k) best = std::min(best, std::max<unsigned>(k, before[i - k]));
                if (i + k < length) best = std::min(best, std::max<unsigned>(k, before[i + k]));
            }
            first[i * stride] = static_cast<unsigned char>(best);
        }
    });
}

}  // namespace

// Counts, for each cell, the steps to the nearest cell whose peak exceeds hiddenUpTo, taking the
// largest of the steps along the three axes: a showing cell 3 away in x and 1 in y is at distance
// 3. Cells at a smaller distance are all hidden, so that many can be passed over in any direction.
CellGrid hiddenDistances(const CellGrid& peaks, int hiddenUpTo) {
    CellGrid distances = peaks;
    // Showing cells are the zeros the distances grow from; 255 stays where none is found within
    // 254 steps.
    for (unsigned char& value : distances.values) value = int(value) > hiddenUpTo ? 0 : 255;
    for (int axis = 0; axis < 3; ++axis) foldDistancesAlong(distances, axis);
    return distances;
}
