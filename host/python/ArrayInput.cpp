/*
 * Checks a Python object and describes its memory as a strided 3D array. The constructor passes it
 * through numpy.asarray, rejects an unsuitable dtype, dimension count or shape, and only then
 * converts elements that cannot be read in place, so a refused array is never converted. The
 * description is filled in last, from array_, which keeps the described memory alive.
 */
#include "python/ArrayInput.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace py = pybind11;

namespace {

std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        text += (axis ? ", " : "") + std::to_string(array.shape(axis));
    // Python writes a one-element tuple with a trailing comma: (5,) but (5, 4).
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// Why an array of this dtype kind holds no real number per element; empty
// when it does.
std::string notRealBecause(char kind, const std::string& dtype) {
    switch (kind) {
        case 'b':
        case 'i':
        case 'u':
        case 'f': return {};
        case 'c': return "complex numbers (dtype " + dtype + "); pass their real part or magnitude";
        case 'O': return "Python objects (dtype object), not numbers";
        case 'U':
        case 'S': return "text (dtype " + dtype + "), not numbers";
        default: return "no real numbers (dtype " + dtype + ")";
    }
}

ElementType elementType(char kind, py::ssize_t size) {
    if (kind == 'b') return ElementType::Bool;
    // Only sizes 4 and 8 arrive here, because the constructor has already turned other floats into
    // float64.
    if (kind == 'f') return size == 4 ? ElementType::Float32 : ElementType::Float64;
    const bool isSigned = kind == 'i';
    switch (size) {
        case 1: return isSigned ? ElementType::Int8 : ElementType::UInt8;
        case 2: return isSigned ? ElementType::Int16 : ElementType::UInt16;
        case 4: return isSigned ? ElementType::Int32 : ElementType::UInt32;
        default: return isSigned ? ElementType::Int64 : ElementType::UInt64;
    }
}

// float16, long double and foreign byte orders have no C++ type to read
// them as; they are read as a native array converted by numpy.
bool readableInPlace(const py::dtype& dtype) {
    const bool native = py::bool_(dtype.attr("isnative"));
    const char kind = dtype.kind();
    return native && (kind != 'f' || dtype.itemsize() == 4 || dtype.itemsize() == 8);
}

py::dtype nativeEquivalent(const py::dtype& dtype) {
    // This also widens a float32 in foreign byte order to float64, which holds each of its values
    // exactly.
    if (dtype.kind() == 'f') return py::dtype("float64");
    // Keeps the integer's size and sign and changes only its byte order to the machine's.
    return py::dtype::from_args(dtype.attr("newbyteorder")("="));
}

}  // namespace

ArrayInput::ArrayInput(const py::handle& object, const std::string& what) {
    array_ = py::module_::import("numpy").attr("asarray")(object);
    const py::dtype dtype = array_.dtype();
    const std::string dtypeName = py::str(dtype.attr("__str__")());
    const std::string notReal = notRealBecause(dtype.kind(), dtypeName);
    if (!notReal.empty()) throw std::invalid_argument(what + " must be real numbers, but they are " + notReal);
    if (array_.ndim() != 3)
        throw std::invalid_argument(what + " must be a 3D array shaped (depth, height, width), not a " +
                                    std::to_string(array_.ndim()) + "D array of shape " + shapeText(array_));
    if (array_.size() == 0) throw std::invalid_argument(what + " have no voxels: their shape is " + shapeText(array_));
    // The extents are narrowed to 32 bits below, where 4294967296 would wrap to 0.
    for (py::ssize_t axis = 0; axis < 3; ++axis)
        if (array_.shape(axis) > py::ssize_t(std::numeric_limits<std::uint32_t>::max()))
            throw std::invalid_argument(what + " have more voxels along an axis than a volume can: shape " +
                                        shapeText(array_));
    if (!readableInPlace(dtype)) array_ = array_.attr("astype")(nativeEquivalent(dtype));
    strided_.data = static_cast<const char*>(array_.data());
    // Asks array_ again, since dtype still describes the elements before a conversion.
    strided_.type = elementType(array_.dtype().kind(), array_.itemsize());
    strided_.depth = std::uint32_t(array_.shape(0));
    strided_.height = std::uint32_t(array_.shape(1));
    strided_.width = std::uint32_t(array_.shape(2));
    // numpy counts strides in bytes, which fits the char pointer above; a reversed view has
    // negative ones.
    for (int axis = 0; axis < 3; ++axis) strided_.strides[axis] = array_.strides(axis);
}
