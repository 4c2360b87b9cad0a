#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <optional>

#include "paging/BrickLayout.h"

// Where the bricks of a multiresolution volume come from: a volume in
// memory, a generator, a store on disk. A source answers for every brick of
// every level of its layout, and reads may run on many threads at once.

namespace paging {

// Values as sampling sees them: u8 and u16 divided by their largest value,
// so within [0, 1], f32 as stored.
struct ValueRange {
    float low = 0.0f;
    float high = 0.0f;

    void include(const ValueRange& other);
};

// Bounds that may be wider than the values, never narrower.
struct BrickRanges {
    // The brick's stored voxels, apron included: what drawing it can sample.
    ValueRange brick;
    // The brick and every brick beneath it at finer levels: whether looking
    // closer could show anything.
    ValueRange below;
};

class BrickSource {
public:
    virtual ~BrickSource() = default;

    virtual const BrickLayout& layout() const = 0;
    virtual ValueType valueType() const = 0;
    // Cheap: asked for every brick a view passes through.
    virtual BrickRanges ranges(const BrickKey& key) const = 0;
    // Writes the brick's layout().paddedVoxels(apron) values with an apron
    // of that many voxels (1 or 2), x fastest, in valueType(), into out:
    // stored voxel j along an axis is level voxel origin - apron + j, clamped
    // into the level. Safe to call from several threads at once.
    virtual void readPadded(const BrickKey& key, int apron, void* out) const = 0;
    // The stored brick, with its one-voxel apron: brickBytes() bytes.
    void read(const BrickKey& key, void* out) const { readPadded(key, 1, out); }
    // The samples that stand for w = 0 and w = 1 when the values are not w
    // themselves (a file's window): w = (sample - low) / (high - low),
    // clamped to 0..1. None when the samples are w.
    virtual std::optional<ValueRange> window() const { return std::nullopt; }
    // The size of a level-0 voxel along x, y and z, in the units of the
    // volume's placement (a pair's scale, a store's spacing).
    virtual std::array<double, 3> spacing() const { return {1.0, 1.0, 1.0}; }
    // The unit of that spacing as the source names it (a store's axes:
    // "millimeter", "micrometer", ...); "" when it names none.
    virtual std::string spacingUnit() const { return ""; }

    std::size_t brickBytes() const { return layout().storedVoxels() * bytesPerValue(valueType()); }
};

// Reads a box of voxels inside one level into out, x fastest and tightly
// packed, in the source's value type: what a store's reader or a brick
// pair's index can do.
using BoxReader = std::function<void(int level, const VoxelBox& box, void* out)>;

// Fills a brick with an apron of that many voxels through one box read of
// the part of it inside its level, then repeats the edge voxels where the
// apron (or the payload of a brick at the far faces) passes the level's
// faces. The box is read into out itself and spread out in place, so no
// other memory is taken.
void readBrickThroughBox(const BrickLayout& layout, ValueType type, const BrickKey& key, int apron,
                         const BoxReader& readBox, void* out);

// The bounds of the values of a stored brick, in sampling units.
ValueRange rangeOfValues(ValueType type, const void* values, std::size_t count);

}  // namespace paging
