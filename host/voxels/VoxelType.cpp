/*
 * Ties voxel types to their names and byte sizes through one table and writes voxel values as
 * text. Parsing searches the table by name, the name and size lookups search it by type, so each
 * of them follows what the table holds. Formatting first tries whole-number text and otherwise
 * looks for the shortest digits that read back as the same value.
 */
#include "voxels/VoxelType.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

struct TypeName {
    VoxelType type;
    const char* name;
    std::size_t bytes;
};

constexpr TypeName kTypes[] = {
    {VoxelType::U8, "u8", 1},   {VoxelType::I8, "i8", 1},   {VoxelType::U16, "u16", 2}, {VoxelType::I16, "i16", 2},
    {VoxelType::U32, "u32", 4}, {VoxelType::I32, "i32", 4}, {VoxelType::F32, "f32", 4}, {VoxelType::F64, "f64", 8},
};

const TypeName& entryOf(VoxelType type) {
    for (const TypeName& entry : kTypes)
        if (entry.type == type) return entry;
    // A value that is none of the table's types gets the u8 entry, so the lookups built on this
    // never fail.
    return kTypes[0];
}

}  // namespace

VoxelType parseVoxelType(const std::string& text) {
    for (const TypeName& entry : kTypes)
        if (text == entry.name) return entry.type;
    throw std::invalid_argument("unknown voxel type '" + text + "': expected u8, i8, u16, i16, u32, i32, f32 or f64");
}

const char* voxelTypeName(VoxelType type) { return entryOf(type).name; }

std::size_t voxelBytes(VoxelType type) { return entryOf(type).bytes; }

bool isFloatType(VoxelType type) { return type == VoxelType::F32 || type == VoxelType::F64; }

std::string formatVoxelValue(double value, VoxelType type) {
    char text[40];
    // A value that is whole as its type holds it is written whole: 110, not
    // the 1.1e+02 that the shortest digits below would give a float a hair
    // off 110.
    const double held = type == VoxelType::F32 ? double(float(value)) : value;
    if (!isFloatType(type) || (held == std::floor(held) && std::fabs(held) < 1e15)) {
        std::snprintf(text, sizeof text, "%.0f", isFloatType(type) ? held : value);
        return text;
    }
    // Comparing as float lets an F32 of 0.1 stop at one digit, "0.1", where the double it widens
    // to would need many more. 17 digits bring back every finite double; a NaN equals nothing,
    // runs through all 17 and keeps the last text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        const double back = std::strtod(text, nullptr);
        if (type == VoxelType::F32 ? float(back) == float(value) : back == value) break;
    }
    return text;
}
