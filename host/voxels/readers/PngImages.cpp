/*
 * Validates a PNG file chunk by chunk and then has libpng decode it into memory the caller
 * supplies. checkPngStructure walks the chunks by offset and returns a PngShape; decodePng relies
 * on that shape for its row pointers, its libpng limits and its final size test, so the check must
 * come first and on the same file. During decoding, a PngInput carries the read position and the
 * first error text between libpng's callbacks and decodePng. Failures inside libpng come back by a
 * long jump and are turned into a C++ exception once libpng's memory is released.
 */
#include "voxels/readers/PngImages.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "voxels/readers/BoundedInflate.h"

namespace {

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// 2^31 - 1, the PNG format's upper bound for a chunk's length as well as for a width or height.
constexpr std::uint32_t kMostChunkBytes = 0x7fffffffu;
// What libpng may allocate for one ancillary chunk (text, profiles): far
// beyond real ones, far below harm.
constexpr png_alloc_size_t kMostAncillaryBytes = png_alloc_size_t(8) << 20;

// The bytes 0, 0, 1, 44 give 300. Each byte is widened before its shift because a byte of 128 or
// more shifted by 24 would not fit a signed int.
std::uint32_t bigEndian32(const unsigned char* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

[[noreturn]] void refuse(const CheckedFile& file, const std::string& why) {
    throw std::runtime_error("cannot read " + file.path() + ": " + why);
}

bool validDepth(int colorType, int bitDepth) {
    switch (colorType) {
        case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        case 2:
        case 4:
        case 6: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

// Counts samples after decoding, not as stored: a palette image stores one index per pixel but
// yields three samples.
std::uint32_t samplesOf(int colorType) {
    switch (colorType) {
        case 2: return 3;
        case 3: return 3;  // a palette becomes RGB
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The CRC of a chunk's type and data, read piece by piece.
std::uint32_t chunkCrc(const CheckedFile& file, std::uint64_t typeAt, std::uint32_t length) {
    // At most 1 MiB is held at a time, however long the chunk. The extra 4 bytes are the type, so
    // even a chunk without data has something to sum.
    std::vector<unsigned char> piece(std::min<std::size_t>(std::size_t(length) + 4, std::size_t(1) << 20));
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t done = 0, total = std::uint64_t(length) + 4; done < total;) {
        const std::size_t count = std::size_t(std::min<std::uint64_t>(piece.size(), total - done));
        file.readAt(typeAt + done, piece.data(), count);
        crc = crc32(crc, piece.data(), uInt(count));
        done += count;
    }
    return std::uint32_t(crc);
}

// Lives on decodePng's stack and only borrows the file. libpng gets the same pointer for reading
// and for errors.
struct PngInput {
    const CheckedFile* file;
    std::uint64_t at;
    std::string error;
};

// An exception must not unwind through libpng's C frames, so its text is stored and the failure is
// passed on through png_error. The position advances only after a successful read.
void readFromFile(png_structp png, png_bytep bytes, png_size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    bool read = true;
    try {
        input->file->readAt(input->at, bytes, count);
        input->at += count;
    } catch (const std::exception& e) {
        input->error = e.what();
        read = false;
    }
    // Outside the handler: the jump out of libpng leaves no exception behind.
    if (!read) png_error(png, "read failed");
}

void keepError(png_structp png, png_const_charp message) {
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    // The first message wins: the detailed text from readFromFile is not replaced by its later
    // "read failed".
    if (input->error.empty()) input->error = "cannot read " + input->file->path() + ": " + message;
    // libpng requires an error handler not to return; this jumps to the setjmp in decodePng.
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to standard error.
void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

std::string PngShape::text() const {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels of " + voxelTypeName(type) +
           (samples == 1 ? "" : " x " + std::to_string(samples));
}

PngShape checkPngStructure(const CheckedFile& file) {
    unsigned char head[8];
    // The signature, an IHDR chunk of 12 + 13 bytes and an empty IEND chunk of 12 make 45 bytes,
    // the least a file can have.
    if (file.length() < 8 + 25 + 12) refuse(file, "it is too short for a PNG file");
    file.readAt(0, head, 8);
    if (std::memcmp(head, kSignature, 8) != 0) refuse(file, "it does not begin with the PNG signature");
    PngShape shape;
    std::uint64_t at = 8, idatBytes = 0;
    bool seenHeader = false, seenEnd = false, seenPalette = false, idatEnded = false;
    while (!seenEnd) {
        // A chunk takes 12 bytes besides its data: length, type and CRC of 4 each. The tests here
        // keep at within the file, so the subtraction cannot wrap.
        if (file.length() - at < 12) refuse(file, "it ends inside a chunk, without an IEND chunk");
        unsigned char chunk[8];
        file.readAt(at, chunk, 8);
        const std::uint32_t length = bigEndian32(chunk);
        const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
        // Compared by subtraction, so nothing overflows. In a 100-byte file, a chunk at byte 80
        // may hold at most 8 bytes of data.
        if (length > kMostChunkBytes || file.length() - at - 12 < length)
            refuse(file, "its " + std::to_string(length) + "-byte chunk at byte " + std::to_string(at) +
                             " reaches beyond its end");
        for (const char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) refuse(file, "a chunk at byte " + std::to_string(at) + " has no name");
        unsigned char crc[4];
        file.readAt(at + 8 + length, crc, 4);
        if (chunkCrc(file, at + 4, length) != bigEndian32(crc)) refuse(file, "its " + type + " chunk is damaged (its CRC differs)");
        if (!seenHeader && type != "IHDR") refuse(file, "its first chunk is " + type + ", not IHDR");
        if (type == "IHDR") {
            if (seenHeader || length != 13) refuse(file, "its IHDR chunk is damaged");
            unsigned char ihdr[13];
            file.readAt(at + 8, ihdr, 13);
            shape.width = bigEndian32(ihdr);
            shape.height = bigEndian32(ihdr + 4);
            shape.bitDepth = ihdr[8];
            shape.colorType = ihdr[9];
            if (shape.width == 0 || shape.height == 0 || shape.width > kMostChunkBytes || shape.height > kMostChunkBytes)
                refuse(file, "it declares " + std::to_string(shape.width) + " x " + std::to_string(shape.height) + " pixels");
            if (!validDepth(shape.colorType, shape.bitDepth) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1)
                refuse(file, "its IHDR chunk declares no kind of pixel PNG has");
            shape.interlaced = ihdr[12] == 1;
            shape.samples = samplesOf(shape.colorType);
            // Samples of 1, 2 and 4 bits get a byte each when decoded, hence U8 for them too.
            shape.type = shape.bitDepth == 16 ? VoxelType::U16 : VoxelType::U8;
            seenHeader = true;
        } else if (type == "IDAT") {
            if (idatEnded) refuse(file, "its IDAT chunks are not together");
            if (shape.colorType == 3 && !seenPalette) refuse(file, "its palette does not come before its pixels");
            idatBytes += length;
        } else {
            // Any other chunk after pixel data closes the IDAT sequence; a later IDAT is then
            // refused.
            if (idatBytes > 0) idatEnded = true;
            seenPalette = seenPalette || type == "PLTE";
            seenEnd = type == "IEND";
        }
        at += 12 + std::uint64_t(length);
    }
    if (idatBytes == 0) refuse(file, "it holds no IDAT chunk");
    const int bitsPerPixel = shape.bitDepth * (shape.colorType == 3 ? 1 : int(shape.samples));
    // A row is rounded up to whole bytes and led by one filter byte: 10 pixels of 1 bit take 1 + 2
    // = 3 bytes.
    const std::uint64_t rowBytes = 1 + (std::uint64_t(shape.width) * bitsPerPixel + 7) / 8;
    const std::uint64_t pixelBytes = rowBytes * shape.height;
    if (idatBytes < leastCompressedBytes(pixelBytes))
        refuse(file, "its compressed pixels (" + std::to_string(idatBytes) + " bytes) cannot hold the " +
                         std::to_string(pixelBytes) + " bytes of " + std::to_string(shape.width) + " x " +
                         std::to_string(shape.height) + " pixels");
    return shape;
}

// pixels must have room for height rows of rowBytes, packed without padding.
void decodePng(const CheckedFile& file, const PngShape& shape, unsigned char* pixels) {
    PngInput input{&file, 0, ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, keepError, ignoreWarning);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    const std::size_t rowBytes = std::size_t(shape.width) * shape.samples * voxelBytes(shape.type);
    std::vector<png_bytep> rows(shape.height);
    for (std::uint32_t y = 0; y < shape.height; ++y) rows[y] = pixels + std::size_t(y) * rowBytes;
    // Volatile because a local changed after setjmp otherwise has no defined value once longjmp
    // returns there. The vector of rows is built before setjmp, so no jump skips its destructor.
    volatile bool done = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, readFromFile);
        png_set_user_limits(png, shape.width, shape.height);
        png_set_chunk_malloc_max(png, kMostAncillaryBytes);
        png_read_info(png, info);
        // These conversions must be requested before png_read_update_info, which works them into
        // the row size tested below. Packing spreads small samples to one byte each without
        // scaling them, and the swap is needed because PNG stores 16-bit samples high byte first.
        if (shape.colorType == 3) png_set_palette_to_rgb(png);
        if (shape.bitDepth < 8) png_set_packing(png);
        if (shape.bitDepth == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) png_set_swap(png);
        if (shape.interlaced) png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // libpng writes rows of its own computed size, so a difference must stop decoding before
        // it writes to pixels.
        if (png_get_rowbytes(png, info) != rowBytes || png_get_image_width(png, info) != shape.width ||
            png_get_image_height(png, info) != shape.height)
            png_error(png, "its pixels are not what its header declares");
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        done = true;
    }
    // Reached after success, after a jump and when info could not be allocated, so throwing waits
    // until libpng's structures are freed.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!done) throw std::runtime_error(input.error.empty() ? "cannot read " + file.path() + ": it is damaged" : input.error);
}
