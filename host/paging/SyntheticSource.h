#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "paging/BrickSource.h"

namespace paging {

// A cube of edge^3 voxels made up from a seed: filaments and blobs in noise.
struct SyntheticParameters {
    std::int64_t edge = 0;
    std::uint64_t seed = 1;
};

// "synthetic:EDGE" or "synthetic:EDGE:SEED"; nothing for a name without the
// "synthetic:" prefix. Throws std::invalid_argument naming what is wrong
// with a name that has the prefix.
std::optional<SyntheticParameters> parseSyntheticName(const std::string& name);

// The volume these parameters describe, generated brick by brick: every
// voxel of every level is a function of the seed and its position alone, so
// a brick has the same bytes on every run, whichever thread makes it and in
// whatever order. Each
// level is made directly from the seed, never by reducing the one below:
// features much smaller than a level's voxels are left out of it, the others
// widened to the voxel's size.
//
// Features live in cells of 32, 128, 512, ... voxels; a cell can hold them
// only where the cell of the next scale around it can, so whole regions are
// known to be empty from a few coarse cells, and ranges() bounds a brick
// without generating it.
class SyntheticSource : public BrickSource {
public:
    // Throws std::invalid_argument for an edge below 1.
    explicit SyntheticSource(const SyntheticParameters& parameters, ValueType type = ValueType::U8, int brickEdge = 32);
    ~SyntheticSource() override;

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override { return type_; }
    BrickRanges ranges(const BrickKey& key) const override;
    void readPadded(const BrickKey& key, int apron, void* out) const override;

private:
    class Field;
    BrickRanges boundsOf(const BrickKey& key) const;

    BrickLayout layout_;
    ValueType type_;
    std::unique_ptr<const Field> field_;
    // Bounds found so far: a view asks for the same bricks frame after
    // frame. Forgotten all at once when it grows past a few hundred thousand.
    mutable std::mutex knownLock_;
    mutable std::unordered_map<BrickKey, BrickRanges, BrickKeyHash> known_;
};

}  // namespace paging
