#pragma once

#include <cstdint>
#include <string>

// Writes an 8-bit RGBA image, rows from the top down; throws
// std::runtime_error naming the file when it cannot be written.
void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* rgba);
