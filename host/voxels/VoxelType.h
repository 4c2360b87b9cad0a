#pragma once

// Voxel types of volume files: signed and unsigned integers of 8, 16 and 32
// bits, 32- and 64-bit floats; their names, sizes and C++ types, and their
// values as text.

#include <cstddef>
#include <cstdint>
#include <string>

enum class VoxelType { U8, I8, U16, I16, U32, I32, F32, F64 };

// "u8", "i8", "u16", "i16", "u32", "i32", "f32" or "f64"; throws
// std::invalid_argument for anything else.
VoxelType parseVoxelType(const std::string& text);
const char* voxelTypeName(VoxelType type);
std::size_t voxelBytes(VoxelType type);
bool isFloatType(VoxelType type);

// Calls visit(T()) with a value of the C++ type that stands for the voxel type.
template <typename Visit>
decltype(auto) withVoxelType(VoxelType type, Visit visit) {
    switch (type) {
        case VoxelType::U8: return visit(std::uint8_t());
        case VoxelType::I8: return visit(std::int8_t());
        case VoxelType::U16: return visit(std::uint16_t());
        case VoxelType::I16: return visit(std::int16_t());
        case VoxelType::U32: return visit(std::uint32_t());
        case VoxelType::I32: return visit(std::int32_t());
        case VoxelType::F32: return visit(float());
        case VoxelType::F64: break;
    }
    return visit(double());
}

// A value of the voxel type as text that reads back as the same value:
// whole numbers for the integer types, the fewest digits that do for floats.
std::string formatVoxelValue(double value, VoxelType type);
