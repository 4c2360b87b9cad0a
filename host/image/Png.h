#pragma once

#include <cstdint>
#include <string>

// The channels of a pixel, 8 bits each.
enum class PixelFormat { Rgb, Rgba };

// Writes an 8-bit image of pixels in that format, rows from the top down;
// throws std::runtime_error naming the file when it cannot be written.
void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* pixels,
              PixelFormat format = PixelFormat::Rgba);
