#pragma once

// TIFF files through libtiff: pages told and decoded one at a time into the
// caller's memory, samples as stored (rows from the first stored on,
// whatever the file's orientation tag says), in the host's byte order.
// libtiff's messages are kept, never printed: the first error of an
// operation becomes its one line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "voxels/VoxelType.h"
#include "voxels/readers/CheckedFile.h"

struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VoxelType type = VoxelType::U8;
    std::uint32_t samples = 1;

    bool operator==(const TiffPage& o) const {
        return width == o.width && height == o.height && type == o.type && samples == o.samples;
    }
    // "12 x 10 pixels of u16", "... of u8 x 3".
    std::string text() const;
};

// What ImageJ writes into the description of a hyperstack's first page.
struct ImageJStack {
    std::uint64_t images = 1, channels = 1, slices = 1, frames = 1;
    double spacing = 1.0;
    // The unit of the pixel size and the spacing, as lengthUnitSymbol names it.
    std::string unit;
};

class TiffFile {
public:
    explicit TiffFile(std::shared_ptr<const CheckedFile> file);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    std::size_t pages() const { return pages_; }
    // Page i's shape; refuses one brickvis cannot decode (its samples' bits,
    // their format, its compression without a codec).
    TiffPage page(std::size_t i);
    // Decodes page i, of the shape page(i) gave, into width x height x samples values.
    void decode(std::size_t i, const TiffPage& shape, unsigned char* pixels);

    // What the first page's description says, when ImageJ wrote it.
    std::optional<ImageJStack> imageJ();
    // The first page's size of a pixel from its resolution (1 / pixels per
    // unit), 1 where it has none.
    void pixelSize(double& x, double& y);

    // The first message libtiff gave since the last call, "" when none.
    std::string takeMessage();

private:
    void select(std::size_t i);
    [[noreturn]] void fail(const std::string& why);

    std::shared_ptr<const CheckedFile> file_;
    struct tiff* tiff_ = nullptr;
    std::size_t pages_ = 0;
    std::string message_;
};
