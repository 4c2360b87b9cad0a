/*
 * Holds the facts about each voxel type in one table, and converts raw values: half floats to
 * float, and byte order in place. The name and size lookups index the table by enum value, while
 * the lookup by name searches it.
 */
#include "store/DataType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace store {

namespace {

struct TypeFacts {
    DataType type;
    const char* name;
    std::size_t bytes;
};

// The rows must stand in the order of the DataType enumerators, since factsOf uses the enum value
// as the index and does not compare the type.
constexpr TypeFacts kTypes[] = {
    {DataType::U8, "uint8", 1},    {DataType::I8, "int8", 1},       {DataType::U16, "uint16", 2},
    {DataType::I16, "int16", 2},   {DataType::U32, "uint32", 4},    {DataType::I32, "int32", 4},
    {DataType::U64, "uint64", 8},  {DataType::I64, "int64", 8},     {DataType::F16, "float16", 2},
    {DataType::F32, "float32", 4}, {DataType::F64, "float64", 8},
};

const TypeFacts& factsOf(DataType type) { return kTypes[static_cast<int>(type)]; }

}  // namespace

const char* dataTypeName(DataType type) { return factsOf(type).name; }
std::size_t dataTypeBytes(DataType type) { return factsOf(type).bytes; }

bool isFloatType(DataType type) { return type == DataType::F16 || type == DataType::F32 || type == DataType::F64; }

// An unknown name leaves type untouched.
bool dataTypeOfName(const std::string& name, DataType& type) {
    for (const TypeFacts& facts : kTypes)
        if (name == facts.name) {
            type = facts.type;
            return true;
        }
    return false;
}

float halfToFloat(std::uint16_t bits) {
    const float sign = (bits & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1f;
    const int fraction = bits & 0x3ff;
    // Zero and subnormals have no implicit leading bit: 0x0001 gives 2^-24.
    if (exponent == 0) return sign * std::ldexp(float(fraction), -24);
    if (exponent == 31) return fraction ? std::nanf("") : sign * INFINITY;
    // The 0x400 restores the implicit bit, and 25 is the bias 15 plus 10 fraction bits: 0x3C00 has
    // exponent 15, so 1024 * 2^-10 = 1.
    return sign * std::ldexp(float(fraction | 0x400), exponent - 25);
}

namespace {

template <typename Word, typename Swap>
void swapEach(void* values, std::size_t count, Swap swap) {
    unsigned char* bytes = static_cast<unsigned char*>(values);
    for (std::size_t i = 0; i < count; ++i, bytes += sizeof(Word)) {
        Word word;
        // Copying through a local word lets values start at any alignment.
        std::memcpy(&word, bytes, sizeof word);
        word = swap(word);
        std::memcpy(bytes, &word, sizeof word);
    }
}

}  // namespace

void swapBytes(void* values, std::size_t count, std::size_t size) {
    switch (size) {
        case 2: return swapEach<std::uint16_t>(values, count, [](std::uint16_t w) { return __builtin_bswap16(w); });
        case 4: return swapEach<std::uint32_t>(values, count, [](std::uint32_t w) { return __builtin_bswap32(w); });
        case 8: return swapEach<std::uint64_t>(values, count, [](std::uint64_t w) { return __builtin_bswap64(w); });
        default: break;
    }
    unsigned char* bytes = static_cast<unsigned char*>(values);
    // Other sizes are reversed byte by byte; values of one byte stay as they are.
    if (size > 1)
        for (std::size_t i = 0; i < count; ++i, bytes += size) std::reverse(bytes, bytes + size);
}

}  // namespace store
