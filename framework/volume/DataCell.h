#pragma once

#include <cstdint>

// One voxel of a data volume: a gradient (x, y, z) and a value w. Cells are
// ordered by w; two cells are equal when all four components compare equal.
struct DataCell {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    bool operator==(const DataCell& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const DataCell& o) const { return !(*this == o); }
};

static_assert(sizeof(DataCell) == 16, "a data cell is four packed floats");

namespace brickvis {

// What the volume model needs to know of a cell type: its ordering value and
// its zero cell. A selection cell is a plain float.
template <typename Cell>
struct CellTraits;

template <>
struct CellTraits<DataCell> {
    static float ordering(const DataCell& c) { return c.w; }
    static DataCell zero() { return {}; }
};

template <>
struct CellTraits<float> {
    static float ordering(float c) { return c; }
    static float zero() { return 0.0f; }
};

// -0.0 counts as empty, a NaN component makes a cell non-empty.
template <typename Cell>
bool isEmptyCell(const Cell& c) {
    return c == CellTraits<Cell>::zero();
}

}  // namespace brickvis
