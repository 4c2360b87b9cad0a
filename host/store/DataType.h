#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace store {

// The voxel types a store can hold: integers of 8 to 64 bits, and floats of
// 16 (read only), 32 and 64 bits.
enum class DataType { U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64 };

// The Zarr v3 name of the type: "uint8", "int16", "float32", ...
const char* dataTypeName(DataType type);
std::size_t dataTypeBytes(DataType type);
bool isFloatType(DataType type);

// The type of a Zarr v3 name; false when the name is none of ours.
bool dataTypeOfName(const std::string& name, DataType& type);

// The value of an IEEE 754 half-precision float given by its bits.
float halfToFloat(std::uint16_t bits);

// Calls visit(T()) with a value of the C++ type that stands for a type the
// store writer takes: every type but the 16-bit float, for which it throws
// std::invalid_argument.
template <typename Visit>
decltype(auto) withWritableType(DataType type, Visit visit) {
    switch (type) {
        case DataType::U8: return visit(std::uint8_t());
        case DataType::I8: return visit(std::int8_t());
        case DataType::U16: return visit(std::uint16_t());
        case DataType::I16: return visit(std::int16_t());
        case DataType::U32: return visit(std::uint32_t());
        case DataType::I32: return visit(std::int32_t());
        case DataType::U64: return visit(std::uint64_t());
        case DataType::I64: return visit(std::int64_t());
        case DataType::F32: return visit(float());
        case DataType::F64: return visit(double());
        case DataType::F16: break;
    }
    throw std::invalid_argument("stores are not written with 16-bit floats");
}

// Reverses the bytes of each of count values of size bytes, in place.
void swapBytes(void* values, std::size_t count, std::size_t size);

// True on a host that keeps numbers big-endian.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

}  // namespace store
