/*
 * Writes an RGBA pixel array to a PNG file through libpng's simplified API, throwing
 * std::runtime_error when opening, encoding or flushing fails.
 */
#include "Png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* rgba) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw std::runtime_error("cannot write " + path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0 means tightly packed rows. The flush matters because the deleter ignores
    // fclose's result.
    if (!png_image_write_to_stdio(&image, file.get(), 0, rgba, 0, nullptr) || std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write " + path + (image.message[0] ? std::string(": ") + image.message : ""));
}
