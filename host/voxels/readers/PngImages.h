#pragma once

// PNG images, the slices of a folder: their chunk structure checked by
// brickvis before libpng reads a byte of them (the signature, every chunk's
// length and CRC inside the file, one IHDR first with a size and a kind of
// pixel PNG has, IDAT chunks together, an IEND last, and compressed pixels
// that can hold what IHDR declares), then decoded by libpng into the
// caller's memory with the values as stored: 1, 2 and 4-bit grey as bytes of
// those values, 16-bit samples in the host's byte order, a palette as RGB.

#include <cstdint>
#include <string>

#include "voxels/VoxelType.h"
#include "voxels/readers/CheckedFile.h"

struct PngShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VoxelType type = VoxelType::U8;  // u8 or u16
    std::uint32_t samples = 1;       // per pixel: grey 1, grey and alpha 2, RGB 3, RGBA 4
    int bitDepth = 8;
    int colorType = 0;
    bool interlaced = false;

    bool sameImageAs(const PngShape& o) const {
        return width == o.width && height == o.height && type == o.type && samples == o.samples;
    }
    // "12 x 10 pixels of u8", "... of u8 x 3".
    std::string text() const;
};

// Checks the file's chunks; throws std::runtime_error "cannot read PATH: ..."
// unless it is a plainly valid PNG file.
PngShape checkPngStructure(const CheckedFile& file);

// Decodes the checked file into width x height x samples values of the type.
void decodePng(const CheckedFile& file, const PngShape& shape, unsigned char* pixels);
