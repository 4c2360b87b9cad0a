#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "brickfile/Header.h"
#include "filesafety/Descriptor.h"
#include "paging/BrickSource.h"
#include "paging/PairIndex.h"

// A data volume's brick file pair drawn without importing it: level 0 read
// record by record where the pair's index (PairIndex) says each lies, the
// coarser levels and every brick's range from the index. Values are w as
// f32, what the dense textures are made of.

namespace paging {

// The header of a data volume pair, read without a line on any stream;
// nothing when it cannot be opened, is no header or gives a count with a
// minus sign (the importer then says why).
std::optional<brickfile::HeaderValues> readPairHeaderQuietly(const std::string& brickFile);

class PairSource : public BrickSource {
public:
    // Opens the pair (completing an interrupted replacement of it first),
    // checks its header and that the brick file holds every record it
    // declares, and finds or makes its index. Throws std::runtime_error with
    // one line naming what is wrong, brickvis::OutOfMemory when its index
    // cannot be made in memory (PairIndex::requireMemoryFor).
    explicit PairSource(const std::string& brickFile, int brickEdge = 32);

    const BrickLayout& layout() const override { return layout_; }
    ValueType valueType() const override { return ValueType::F32; }
    BrickRanges ranges(const BrickKey& key) const override { return index_->ranges(key); }
    void readPadded(const BrickKey& key, int apron, void* out) const override;
    std::array<double, 3> spacing() const override { return spacing_; }

    const PairIndex& index() const { return *index_; }

private:
    void readLevelZeroBox(const VoxelBox& box, float* out) const;

    std::string name_;
    filesafety::Descriptor bricks_;
    BrickLayout layout_;
    std::array<double, 3> spacing_{1.0, 1.0, 1.0};
    std::unique_ptr<PairIndex> index_;
};

}  // namespace paging
