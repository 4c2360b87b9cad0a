#include "image/Png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/PictureReplacement.h"

void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* pixels,
              PixelFormat format) {
    PictureReplacement replacement(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format == PixelFormat::Rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    if (!png_image_write_to_stdio(&image, replacement.file(), 0, pixels, 0, nullptr))
        replacement.fail(std::ferror(replacement.file()) ? std::strerror(errno) : image.message);
    replacement.commit();
}
