#include "paging/BrickSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace paging {

void ValueRange::include(const ValueRange& other) {
    low = std::min(low, other.low);
    high = std::max(high, other.high);
}

namespace {

// A stored brick seen as rows of bytes: row (y, z) of the stored edge.
struct StoredRows {
    unsigned char* bytes;
    std::size_t edge;
    std::size_t valueBytes;

    unsigned char* row(std::size_t y, std::size_t z) const { return bytes + (y + edge * z) * edge * valueBytes; }
    std::size_t rowBytes() const { return edge * valueBytes; }
};

// Repeats the first and last of count values placed at offset along the
// row over the rest of the row.
void spreadRowEnds(unsigned char* row, std::size_t edge, std::size_t offset, std::size_t count,
                   std::size_t valueBytes) {
    for (std::size_t x = 0; x < offset; ++x) std::memcpy(row + x * valueBytes, row + offset * valueBytes, valueBytes);
    const unsigned char* last = row + (offset + count - 1) * valueBytes;
    for (std::size_t x = offset + count; x < edge; ++x) std::memcpy(row + x * valueBytes, last, valueBytes);
}

template <typename T>
ValueRange rangeOf(const T* values, std::size_t count, float unit) {
    const auto [low, high] = std::minmax_element(values, values + count);
    return {float(*low) / unit, float(*high) / unit};
}

}  // namespace

void readBrickThroughBox(const BrickLayout& layout, ValueType type, const BrickKey& key, int apron,
                         const BoxReader& readBox, void* out) {
    const VoxelBox box = layout.storedBoxWithin(key, apron);
    readBox(key.level, box, out);
    const VoxelBox payload = layout.payloadBox(key);
    const std::size_t edge = std::size_t(layout.paddedEdge(apron));
    std::size_t offset[3], count[3];
    for (int a = 0; a < 3; ++a) {
        offset[a] = std::size_t(box.low[a] - (payload.low[a] - apron));
        count[a] = std::size_t(box.size(a));
    }
    const StoredRows rows{static_cast<unsigned char*>(out), edge, bytesPerValue(type)};
    // Rows move from the packed box to their stored places, last first: a
    // row never moves to before where it was packed, so none is overwritten
    // before it moves.
    const std::size_t packedRow = count[0] * rows.valueBytes;
    for (std::size_t z = count[2]; z-- > 0;)
        for (std::size_t y = count[1]; y-- > 0;) {
            unsigned char* to = rows.row(y + offset[1], z + offset[2]) + offset[0] * rows.valueBytes;
            std::memmove(to, rows.bytes + (y + count[1] * z) * packedRow, packedRow);
        }
    for (std::size_t z = offset[2]; z < offset[2] + count[2]; ++z) {
        for (std::size_t y = offset[1]; y < offset[1] + count[1]; ++y)
            spreadRowEnds(rows.row(y, z), edge, offset[0], count[0], rows.valueBytes);
        for (std::size_t y = 0; y < edge; ++y) {
            const std::size_t from = std::clamp(y, offset[1], offset[1] + count[1] - 1);
            if (from != y) std::memcpy(rows.row(y, z), rows.row(from, z), rows.rowBytes());
        }
    }
    const std::size_t planeBytes = rows.rowBytes() * edge;
    for (std::size_t z = 0; z < edge; ++z) {
        const std::size_t from = std::clamp(z, offset[2], offset[2] + count[2] - 1);
        if (from != z) std::memcpy(rows.row(0, z), rows.row(0, from), planeBytes);
    }
}

ValueRange rangeOfValues(ValueType type, const void* values, std::size_t count) {
    switch (type) {
    case ValueType::U8: return rangeOf(static_cast<const std::uint8_t*>(values), count, 255.0f);
    case ValueType::U16: return rangeOf(static_cast<const std::uint16_t*>(values), count, 65535.0f);
    case ValueType::F32: return rangeOf(static_cast<const float*>(values), count, 1.0f);
    }
    return {};
}

}  // namespace paging
