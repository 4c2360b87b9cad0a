#pragma once

#include <cstddef>
#include <cstdint>

// The element types of the arrays the module takes, by numpy's kind and size.
enum class ElementType { Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

// A 3D array of one element type, in native byte order, anywhere in memory:
// element (x, y, z) lies strides[0] * z + strides[1] * y + strides[2] * x
// bytes from data, numpy's order of axes (depth, height, width) and its byte
// strides, which may be negative or zero.
struct StridedArray {
    const char* data = nullptr;
    ElementType type = ElementType::Float32;
    std::uint32_t depth = 0, height = 0, width = 0;
    std::ptrdiff_t strides[3] = {0, 0, 0};
};

// Calls visit(index, value) for every element of the layers z in [firstZ,
// lastZ), z slowest and x fastest, with the element converted to double
// (exactly, but for 64-bit integers beyond 2^53) and its index in the dense
// array of all layers in that order.
template <typename Visit>
void forEachElement(const StridedArray& array, std::uint32_t firstZ, std::uint32_t lastZ, Visit visit);

namespace strided_detail {

template <typename T, typename Visit>
void visitAs(const StridedArray& a, std::uint32_t firstZ, std::uint32_t lastZ, Visit& visit) {
    std::size_t index = std::size_t(firstZ) * a.height * a.width;
    for (std::uint32_t z = firstZ; z < lastZ; ++z)
        for (std::uint32_t y = 0; y < a.height; ++y) {
            const char* row = a.data + a.strides[0] * std::ptrdiff_t(z) + a.strides[1] * std::ptrdiff_t(y);
            for (std::uint32_t x = 0; x < a.width; ++x, ++index)
                visit(index, double(*reinterpret_cast<const T*>(row + a.strides[2] * std::ptrdiff_t(x))));
        }
}

}  // namespace strided_detail

template <typename Visit>
void forEachElement(const StridedArray& a, std::uint32_t firstZ, std::uint32_t lastZ, Visit visit) {
    using namespace strided_detail;
    switch (a.type) {
        // As bytes: numpy's bools are 0 and 1, but a view of other bytes may
        // hold more, which no C++ bool may.
        case ElementType::Bool: return visitAs<std::uint8_t>(a, firstZ, lastZ, visit);
        case ElementType::Int8: return visitAs<std::int8_t>(a, firstZ, lastZ, visit);
        case ElementType::Int16: return visitAs<std::int16_t>(a, firstZ, lastZ, visit);
        case ElementType::Int32: return visitAs<std::int32_t>(a, firstZ, lastZ, visit);
        case ElementType::Int64: return visitAs<std::int64_t>(a, firstZ, lastZ, visit);
        case ElementType::UInt8: return visitAs<std::uint8_t>(a, firstZ, lastZ, visit);
        case ElementType::UInt16: return visitAs<std::uint16_t>(a, firstZ, lastZ, visit);
        case ElementType::UInt32: return visitAs<std::uint32_t>(a, firstZ, lastZ, visit);
        case ElementType::UInt64: return visitAs<std::uint64_t>(a, firstZ, lastZ, visit);
        case ElementType::Float32: return visitAs<float>(a, firstZ, lastZ, visit);
        case ElementType::Float64: return visitAs<double>(a, firstZ, lastZ, visit);
    }
}
