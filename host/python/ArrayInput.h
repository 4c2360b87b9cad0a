#pragma once

#include <pybind11/numpy.h>

#include <string>

#include "python/StridedArray.h"

// A Python object taken as a 3D array of real numbers: any numpy array (any
// dtype of bool, integer or float, C or Fortran order, any strides) or
// anything numpy.asarray makes one of. Element types C++ has no type for
// (float16, long double) and other byte orders are converted to a native
// type first; every other array is read where it lies. Throws
// std::invalid_argument (ValueError) saying why for an array that is not
// 3D, has no elements, or holds complex numbers, objects, text or anything
// else that is no single real number per voxel. what names the argument.
class ArrayInput {
public:
    ArrayInput(const pybind11::handle& object, const std::string& what);

    // Valid while this object lives; readable without the GIL.
    const StridedArray& array() const { return strided_; }

private:
    pybind11::array array_;
    StridedArray strided_;
};
