/*
 * Opens a TIFF file through libtiff, describes its pages and decodes them into tightly packed rows
 * with the samples of a pixel side by side. The methods share two pieces of state: libtiff's
 * current directory, which select moves to the wanted page before its tags or pixels are read, and
 * message_, where libtiff's first error waits until takeMessage empties it. fail adds that error
 * to what it throws. Since page, decode, imageJ and pixelSize may all move the directory, calls on
 * one object must not overlap.
 */
#include "voxels/readers/TiffImages.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "volume/MemoryBudget.h"
#include "voxels/VolumeReader.h"
#include "voxels/readers/DeclaredValues.h"

namespace {

// libtiff may allocate this much at once for one page's strip or tile.
constexpr tmsize_t kMostSingleAllocation = tmsize_t(512) << 20;

// Keeps the first error since message was last emptied and drops those that follow it. Text beyond
// 511 characters is cut off. Returning nonzero tells libtiff not to call its global handler as
// well.
int keepMessage(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *message = text;
    }
    return 1;
}

// Warnings must not reach message_: decode takes a message found there as a sign of damage and
// would refuse pages that libtiff merely remarks on.
int ignoreMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Pairs of format and bits without a voxel type, such as 16-bit floats or 1-bit samples, give
// nullopt, which page turns into an error.
std::optional<VoxelType> typeOf(std::uint16_t format, std::uint16_t bits) {
    if (format == SAMPLEFORMAT_UINT && bits == 8) return VoxelType::U8;
    if (format == SAMPLEFORMAT_UINT && bits == 16) return VoxelType::U16;
    if (format == SAMPLEFORMAT_UINT && bits == 32) return VoxelType::U32;
    if (format == SAMPLEFORMAT_INT && bits == 8) return VoxelType::I8;
    if (format == SAMPLEFORMAT_INT && bits == 16) return VoxelType::I16;
    if (format == SAMPLEFORMAT_INT && bits == 32) return VoxelType::I32;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32) return VoxelType::F32;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 64) return VoxelType::F64;
    return std::nullopt;
}

const char* sampleFormatName(std::uint16_t format) {
    switch (format) {
        case SAMPLEFORMAT_UINT: return "unsigned";
        case SAMPLEFORMAT_INT: return "signed";
        case SAMPLEFORMAT_IEEEFP: return "floating-point";
        default: return "complex or unknown";
    }
}

}  // namespace

std::string TiffPage::text() const {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels of " + voxelTypeName(type) +
           (samples == 1 ? "" : " x " + std::to_string(samples));
}

TiffFile::TiffFile(std::shared_ptr<const CheckedFile> file) : file_(std::move(file)) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMostSingleAllocation);
    // libtiff holds on to the address of message_ while the file is open, so this object must not
    // move in memory.
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, &message_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreMessage, nullptr);
    // libtiff closes the descriptor it is given; "m": no mapping, so a file
    // cut short is a failed read, not a fault.
    const int fd = ::dup(file_->descriptor());
    // The duplicate leaves file_ with its own descriptor when libtiff closes this one. Both share
    // one file offset, though, so reads that depend on that offset must not overlap with
    // libtiff's.
    tiff_ = fd < 0 ? nullptr : TIFFFdOpenExt(fd, file_->path().c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tiff_) {
        // After a failed open the duplicate is still ours to close, and it has to happen before
        // fail throws.
        if (fd >= 0) ::close(fd);
        fail("it is no TIFF file");
    }
    pages_ = TIFFNumberOfDirectories(tiff_);
    if (pages_ == 0) {
        // The destructor does not run for an object that is not made.
        TIFFClose(tiff_);
        tiff_ = nullptr;
        fail("it holds no page");
    }
}

TiffFile::~TiffFile() {
    if (tiff_) TIFFClose(tiff_);
}

std::string TiffFile::takeMessage() {
    // Swapping leaves message_ empty, so the next error can be recorded and an old one is not
    // reported twice.
    std::string message;
    message.swap(message_);
    return message;
}

void TiffFile::fail(const std::string& why) {
    const std::string message = takeMessage();
    throw std::runtime_error("cannot read " + file_->path() + ": " + why + (message.empty() ? "" : " (" + message + ")"));
}

void TiffFile::select(std::size_t i) {
    // Staying on the current page saves reading its directory again. Once another is loaded,
    // pointers libtiff gave out for this one's tags no longer hold.
    if (TIFFCurrentDirectory(tiff_) == i) return;
    if (!TIFFSetDirectory(tiff_, tdir_t(i))) fail("its page " + std::to_string(i + 1) + " is damaged");
}

TiffPage TiffFile::page(std::size_t i) {
    select(i);
    // TIFFGetField takes its targets as variadic arguments, whose types the compiler does not
    // check: size tags write 32 bits, the others here 16, and these variables must match.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE,
                  photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        fail("its page " + std::to_string(i + 1) + " declares no size");
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
    // Asked for without a default, so a page lacking the tag keeps the value set above.
    TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
    const std::optional<VoxelType> type = typeOf(format, bits);
    const std::string which = pages_ > 1 ? " on page " + std::to_string(i + 1) : "";
    if (!type)
        throw std::runtime_error(file_->path() + " holds " + std::to_string(bits) + "-bit " +
                                 sampleFormatName(format) + " samples" + which +
                                 "; brickvis reads TIFF samples of 8, 16 or 32 bits and 32 or 64-bit floats");
    if (samples == 0 || samples > 4)
        throw std::runtime_error(file_->path() + " holds " + std::to_string(samples) + " samples per pixel" + which +
                                 "; brickvis reads 1 to 4");
    if (!TIFFIsCODECConfigured(compression))
        throw std::runtime_error(file_->path() + " is compressed" + which + " in a way (TIFF compression " +
                                 std::to_string(compression) + ") this build of libtiff cannot decode");
    // YCbCr is taken only with JPEG compression, where libtiff's codec can convert to RGB itself;
    // the line below asks for that.
    if (photometric == PHOTOMETRIC_YCBCR) {
        if (compression != COMPRESSION_JPEG)
            throw std::runtime_error(file_->path() + " holds YCbCr pixels" + which + ", which brickvis does not read");
        TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    return {width, height, *type, samples};
}

// The shape must be that of page i: the offsets written to and the size of pixels, width * height
// * samples values, follow from it and not from the page's tags.
void TiffFile::decode(std::size_t i, const TiffPage& shape, unsigned char* pixels) {
    select(i);
    // Drops an error left by an earlier call, which would otherwise count as damage to this page
    // below.
    takeMessage();
    const std::size_t size = voxelBytes(shape.type);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
    // With a single sample, both planar layouts store the same bytes, so the plain path serves
    // them.
    const bool separate = planar == PLANARCONFIG_SEPARATE && shape.samples > 1;
    // An RGB page stored separately is read as 3 planes of 1 value per pixel, otherwise as 1 plane
    // of 3.
    const std::uint32_t planes = separate ? shape.samples : 1, perPixel = separate ? 1 : shape.samples;
    const bool tiled = TIFFIsTiled(tiff_);
    std::uint32_t pieceWidth = shape.width, pieceHeight = 0;
    if (tiled) {
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &pieceHeight);
    } else {
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &pieceHeight);
        // A page without the tag has one strip, for which libtiff's default is the largest 32-bit
        // number. Cut to the height, it gives sizes and counts that fit the page.
        pieceHeight = std::min(pieceHeight, shape.height);
    }
    if (pieceWidth == 0 || pieceHeight == 0) fail("its page " + std::to_string(i + 1) + " declares no strips or tiles");
    const std::uint64_t pieceBytes = std::uint64_t(pieceWidth) * pieceHeight * perPixel * size;
    // libtiff's size for a piece must equal the one worked out from the shape, since the copies
    // below step through the buffer by the shape; otherwise rows would be taken from wrong places.
    const tmsize_t declared = tiled ? TIFFTileSize(tiff_) : TIFFStripSize(tiff_);
    if (declared <= 0 || std::uint64_t(declared) != pieceBytes)
        fail("its page " + std::to_string(i + 1) + " has strips or tiles of another size than its pixels");
    // Tiles may reach beyond the pixels, but not far: their buffer is bounded by the page's size.
    const std::uint64_t pageBytes = std::uint64_t(shape.width) * shape.height * shape.samples * size;
    // The fixed 16 MiB leaves room for ordinary tiles on tiny pages: a 10 x 10 page of 8-bit
    // pixels may still come in a 4096 x 4096 tile, which is 16777216 bytes.
    if (pieceBytes > 4 * pageBytes + (std::uint64_t(16) << 20))
        fail("its page " + std::to_string(i + 1) + " has tiles far larger than its pixels");
    brickvis::requireMemory(pieceBytes, "a tile of " + file_->path());
    std::vector<unsigned char> piece(static_cast<std::size_t>(pieceBytes));
    // Rounded up, so a partly filled last piece counts: a width of 1000 in tiles of 256 needs
    // (1000 + 255) / 256 = 4.
    const std::uint32_t across = (shape.width + pieceWidth - 1) / pieceWidth;
    const std::uint32_t down = (shape.height + pieceHeight - 1) / pieceHeight;
    for (std::uint32_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t py = 0; py < down; ++py)
            for (std::uint32_t px = 0; px < across; ++px) {
                // Pieces at the lower and right edges hold fewer pixels of the page: the fourth
                // tile across 1000 pixels contributes 1000 - 768 = 232 columns.
                const std::uint32_t rows = std::min(pieceHeight, shape.height - py * pieceHeight);
                const std::uint32_t columns = std::min(pieceWidth, shape.width - px * pieceWidth);
                // Tiles are stored at full size, padding included, while the last strip ends with
                // the image: 100 rows in strips of 32 leave 4 rows for it.
                const std::uint64_t expected =
                    tiled ? pieceBytes : std::uint64_t(pieceWidth) * rows * perPixel * size;
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tiff_, TIFFComputeTile(tiff_, px * pieceWidth, py * pieceHeight, 0,
                                                                      std::uint16_t(plane)),
                                                piece.data(), tmsize_t(pieceBytes))
                          : TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, py * pieceHeight, std::uint16_t(plane)),
                                                 piece.data(), tmsize_t(expected));
                // A recorded error counts even when libtiff returns enough bytes, as a decoder may
                // report damage and carry on.
                if (got < 0 || std::uint64_t(got) < expected || !takeMessage().empty())
                    fail("its page " + std::to_string(i + 1) + " is damaged or shorter than it declares");
                for (std::uint32_t row = 0; row < rows; ++row) {
                    // Rows in the buffer are pieceWidth pixels apart, not columns, because an edge
                    // tile keeps its padding.
                    const unsigned char* from = &piece[std::size_t(row) * pieceWidth * perPixel * size];
                    // Row 2 of the tile at px 1, py 1, with tiles of 256 x 256 on a page 1000 wide
                    // with 3 8-bit samples, starts at ((256 + 2) * 1000 + 256) * 3 = 774768.
                    unsigned char* to = pixels + ((std::size_t(py) * pieceHeight + row) * shape.width +
                                                  std::size_t(px) * pieceWidth) * shape.samples * size;
                    if (!separate) {
                        std::memcpy(to, from, std::size_t(columns) * perPixel * size);
                        continue;
                    }
                    // Spreads one plane over the pixels, leaving gaps that the other planes fill:
                    // x 2 of plane 1 out of 3 lands 2 * 3 + 1 = 7 values after the start of the
                    // row.
                    for (std::uint32_t x = 0; x < columns; ++x)
                        std::memcpy(to + (std::size_t(x) * shape.samples + plane) * size, from + std::size_t(x) * size, size);
                }
            }
    // Comes after the last piece is read, so that the check covers the whole decode.
    file_->requireUnchanged();
}

// Reads the "key=value" lines ImageJ writes into the first page's description; nullopt when the
// description is absent or does not begin with "ImageJ=". Keys not looked for are skipped, those
// not given leave the stack's initial values, and of a repeated key the last one counts.
std::optional<ImageJStack> TiffFile::imageJ() {
    select(0);
    char* text = nullptr;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, &text) || !text || std::strncmp(text, "ImageJ=", 7) != 0)
        return std::nullopt;
    ImageJStack stack;
    // Copied out because the text belongs to libtiff's directory; at most 65536 bytes of it are
    // looked at.
    const std::string description(text, strnlen(text, 1 << 16));
    std::size_t start = 0;
    while (start < description.size()) {
        std::size_t end = description.find('\n', start);
        // The last line may lack a newline; start then moves past the end and the loop stops.
        if (end == std::string::npos) end = description.size();
        const std::string line = description.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        for (auto [name, count] : {std::pair<const char*, std::uint64_t*>{"images", &stack.images},
                                   {"channels", &stack.channels}, {"slices", &stack.slices},
                                   {"frames", &stack.frames}})
            if (key == name) {
                const std::optional<std::uint64_t> n = parseCount(value);
                if (!n || *n == 0 || *n > UINT32_MAX)
                    throw std::runtime_error("cannot read " + file_->path() + ": its ImageJ description says " + line);
                *count = *n;
            }
        // ImageJ writes the micrometre's sign as the escape \u00B5.
        if (key == "unit") stack.unit = lengthUnitSymbol(value == "\\u00B5m" ? "micron" : value);
        if (key == "spacing") {
            const std::optional<double> spacing = parseReal(value);
            if (!spacing) throw std::runtime_error("cannot read " + file_->path() + ": its ImageJ description says " + line);
            stack.spacing = *spacing;
        }
    }
    return stack;
}

// TIFF stores pixels per unit, so a size is the inverse: a resolution of 4 gives 0.25. A missing,
// zero or negative resolution gives 1. The tag naming the unit is not read here, so the sizes are
// in whatever unit the file counts in.
void TiffFile::pixelSize(double& x, double& y) {
    select(0);
    // These tags are written as float through the variadic call, so x and y, being doubles, cannot
    // be passed directly.
    float xResolution = 0, yResolution = 0;
    x = TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xResolution) && xResolution > 0 ? 1.0 / xResolution : 1.0;
    y = TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yResolution) && yResolution > 0 ? 1.0 / yResolution : 1.0;
}
