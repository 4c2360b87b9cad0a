// NIfTI-1 and NIfTI-2 files (.nii, gzipped .nii.gz), read by brickvis
// itself: the header is read and checked here, plain voxels are read where
// they lie, from any thread, and gzipped ones are inflated whole. Axes 4 and
// 5 hold time points and channels; RGB and RGBA voxels are three or four
// channels. The orientation comes from the sform, else the qform, and the
// scaling from scl_slope and scl_inter.

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/BoundedInflate.h"
#include "voxels/readers/DeclaredValues.h"
#include "voxels/readers/StoredElements.h"

namespace {

constexpr const char* kFormat = "NIfTI";
// The two sizes are also the values that a header's first field may hold, so readHeader uses them
// as lengths, as the mark of the version and as the test for byte order.
constexpr std::size_t kVersion1Bytes = 348, kVersion2Bytes = 540;

// One data type code of the format. bits counts the whole voxel, not one channel: RGB24 has 24
// bits for three U8 channels, and typeOf compares the header's bitpix with it.
struct NiftiType {
    int code;
    int bits;
    std::optional<VoxelType> type;  // none: a type brickvis does not convert
    std::uint32_t channels;
    const char* name;
};

// Types without a VoxelType are listed too, so that typeOf can name a type it knows but cannot
// convert instead of calling its code bad.
constexpr NiftiType kNiftiTypes[] = {
    {2, 8, VoxelType::U8, 1, "uint8"},          {4, 16, VoxelType::I16, 1, "int16"},
    {8, 32, VoxelType::I32, 1, "int32"},        {16, 32, VoxelType::F32, 1, "float32"},
    {64, 64, VoxelType::F64, 1, "float64"},     {256, 8, VoxelType::I8, 1, "int8"},
    {512, 16, VoxelType::U16, 1, "uint16"},     {768, 32, VoxelType::U32, 1, "uint32"},
    {128, 24, VoxelType::U8, 3, "RGB24"},       {2304, 32, VoxelType::U8, 4, "RGBA32"},
    {1024, 64, std::nullopt, 1, "int64"},       {1280, 64, std::nullopt, 1, "uint64"},
    {32, 64, std::nullopt, 1, "complex64"},     {1792, 128, std::nullopt, 1, "complex128"},
    {1536, 128, std::nullopt, 1, "float128"},   {2048, 256, std::nullopt, 1, "complex256"},
};

// The header's bytes, in either byte order.
class HeaderBytes {
public:
    // swapped means that the bytes are in the opposite order to the host's, not that they are
    // big-endian; openNiftiFile works out the file's order from it.
    HeaderBytes(std::string bytes, bool swapped) : bytes_(std::move(bytes)), swapped_(swapped) {}

    // The caller must keep offset + sizeof(T) within the bytes held; readHeader hands over 348 or
    // 540 of them to match the version. T must be the type the field is stored as, since its size
    // sets how many bytes are taken and reversed.
    template <typename T>
    T at(std::size_t offset) const {
        T value;
        // Copied, because a field may lie at an address that is not aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        if (swapped_) {
            unsigned char* b = reinterpret_cast<unsigned char*>(&value);
            std::reverse(b, b + sizeof value);
        }
        return value;
    }
    bool swapped() const { return swapped_; }

private:
    std::string bytes_;
    bool swapped_;
};

// Where each field lies in either version, and its type there.
struct Fields {
    // True for a version 2 header. It must match the header passed to the methods, because offsets
    // and widths differ: dim(h, 1) is a 16-bit integer at 42 in version 1 and a 64-bit one at 24
    // in version 2.
    bool two;
    // Index 0 holds the number of axes, 1 to 7 their sizes.
    std::int64_t dim(const HeaderBytes& h, int i) const {
        return two ? h.at<std::int64_t>(16 + 8 * i) : h.at<std::int16_t>(40 + 2 * i);
    }
    // Index 0 holds no spacing: its sign is the qfac that describeOrientation reads. The spacings
    // of x, y and z are at 1 to 3.
    double pixdim(const HeaderBytes& h, int i) const {
        return two ? h.at<double>(104 + 8 * i) : h.at<float>(76 + 4 * i);
    }
    int datatype(const HeaderBytes& h) const { return h.at<std::int16_t>(two ? 12 : 70); }
    int bitpix(const HeaderBytes& h) const { return h.at<std::int16_t>(two ? 14 : 72); }
    // Version 1 stores this offset as a float, so both versions give a double, and openNiftiFile
    // checks that it is a whole number before using it as a position.
    double voxOffset(const HeaderBytes& h) const { return two ? double(h.at<std::int64_t>(168)) : h.at<float>(108); }
    double sclSlope(const HeaderBytes& h) const { return two ? h.at<double>(176) : h.at<float>(112); }
    double sclInter(const HeaderBytes& h) const { return two ? h.at<double>(184) : h.at<float>(116); }
    int xyztUnits(const HeaderBytes& h) const { return two ? h.at<std::int32_t>(500) : h.at<std::uint8_t>(123); }
    int qformCode(const HeaderBytes& h) const { return two ? h.at<std::int32_t>(344) : h.at<std::int16_t>(252); }
    int sformCode(const HeaderBytes& h) const { return two ? h.at<std::int32_t>(348) : h.at<std::int16_t>(254); }
    double quatern(const HeaderBytes& h, int i) const {  // b, c, d
        return two ? h.at<double>(352 + 8 * i) : h.at<float>(256 + 4 * i);
    }
    // Rows of four values follow one another: row 1, column 2 lies at 280 + 16 + 8 = 304 in
    // version 1 and at 400 + 32 + 16 = 448 in version 2.
    double srow(const HeaderBytes& h, int row, int column) const {
        return two ? h.at<double>(400 + 32 * row + 8 * column) : h.at<float>(280 + 16 * row + 4 * column);
    }
};

// The spatial part of xyzt_units: 1 meters, 2 millimeters, 3 micrometers,
// 0 (or anything else) unknown.
std::string spacingUnitOf(int xyztUnits) {
    // Higher bits hold the unit of time and are masked off: 10 is millimeters (2) with seconds
    // (8), and 10 & 7 gives 2.
    switch (xyztUnits & 7) {
        case 1: return "meter";
        case 2: return "millimeter";
        case 3: return "micrometer";
        default: return "";
    }
}

// Goes by the content, not by the file's name. A file of fewer than two bytes counts as plain and
// is left for readHeader to refuse.
bool isGzip(const CheckedFile& file) {
    const std::string magic = file.readUpTo(0, 2);
    return magic.size() == 2 && static_cast<unsigned char>(magic[0]) == 0x1f && static_cast<unsigned char>(magic[1]) == 0x8b;
}

// The first count bytes of the file, inflated when it is gzipped.
std::string leadingBytes(const CheckedFile& file, bool gzip, std::size_t count) {
    // A plain file that is too short gives back fewer bytes than count instead of throwing, so the
    // caller has to check the size of the result.
    if (!gzip) {
        if (file.length() < count) return file.readUpTo(0, count);
        std::string bytes(count, '\0');
        file.readAt(0, &bytes[0], count);
        return bytes;
    }
    std::string bytes(count, '\0');
    inflateExactly(file, 0, file.length(), reinterpret_cast<unsigned char*>(&bytes[0]), count);
    return bytes;
}

// Reads 348 bytes first, because the size field at their start tells the version. A version 2
// header is then read again from its beginning, at its full 540 bytes.
HeaderBytes readHeader(const CheckedFile& file, bool gzip) {
    const auto refuse = [&](const std::string& why) { refuseHeader(file.path(), kFormat, why); };
    std::string bytes;
    try {
        bytes = leadingBytes(file, gzip, kVersion1Bytes);
    } catch (const std::runtime_error&) {
        refuse("it is shorter than a header");
    }
    if (bytes.size() < kVersion1Bytes) refuse("it is shorter than a header");
    std::int32_t size = 0;
    std::memcpy(&size, bytes.data(), 4);
    const std::int32_t swappedSize = std::int32_t(__builtin_bswap32(std::uint32_t(size)));
    // 348 read in the wrong byte order is 1543569408. A value that is neither size as it stands is
    // taken as swapped, and the next check refuses it if swapping gives neither size.
    const bool swapped = size != std::int32_t(kVersion1Bytes) && size != std::int32_t(kVersion2Bytes);
    const std::int32_t declared = swapped ? swappedSize : size;
    if (declared != std::int32_t(kVersion1Bytes) && declared != std::int32_t(kVersion2Bytes))
        refuse("header size " + std::to_string(size));
    if (declared == std::int32_t(kVersion2Bytes)) {
        try {
            bytes = leadingBytes(file, gzip, kVersion2Bytes);
        } catch (const std::runtime_error&) {
            refuse("it is shorter than a header");
        }
        if (bytes.size() < kVersion2Bytes) refuse("it is shorter than a header");
        // The magic is text and reads the same in either byte order. The explicit length 4 keeps
        // the closing zero byte in the string compared.
        if (bytes.compare(4, 4, std::string("n+2\0", 4)) != 0) refuse("no n+2 magic: a header without its voxels");
    } else if (bytes.compare(344, 4, std::string("n+1\0", 4)) != 0) {
        refuse("no n+1 magic: a header without its voxels");
    }
    return HeaderBytes(bytes, swapped);
}

// The reference points into the constant table, so it stays valid. Entries without a VoxelType
// throw here, which is why openNiftiFile may dereference type.type unchecked.
const NiftiType& typeOf(const HeaderBytes& h, const Fields& f, const std::string& path) {
    const int code = f.datatype(h), bits = f.bitpix(h);
    for (const NiftiType& type : kNiftiTypes)
        if (type.code == code) {
            // The code already implies the number of bits, so a header where the two disagree
            // leaves the size of a voxel in doubt.
            if (type.bits != bits)
                refuseHeader(path, kFormat, "data type " + std::to_string(code) + " of " + std::to_string(bits) + " bits");
            if (!type.type)
                throw std::runtime_error(path + " holds voxels of type " + type.name +
                                         "; brickvis converts u8, i8, u16, i16, u32, i32, f32 and f64");
            return type;
        }
    refuseHeader(path, kFormat, "data type " + std::to_string(code) + " of " + std::to_string(bits) + " bits");
}

// The direction of each voxel axis in RAS: the sform's columns, else the
// qform's rotation with its qfac, else none said.
void describeOrientation(Orientation& orientation, const HeaderBytes& h, const Fields& f, const std::string& path) {
    double axes[3][3];
    if (f.sformCode(h) > 0) {
        // srow is stored by rows, while axes is indexed by voxel axis first, so the indices change
        // places here.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) axes[k][c] = f.srow(h, c, k);
    } else if (f.qformCode(h) > 0) {
        const double b = f.quatern(h, 0), c = f.quatern(h, 1), d = f.quatern(h, 2);
        // The header stores three of the four parts of a unit quaternion. Rounding can bring b*b +
        // c*c + d*d just above 1, and the max then keeps the square root from giving NaN. With b =
        // c = 0 and d = 1, a is 0 and the matrix has the diagonal -1, -1, 1: half a turn about z.
        const double a = std::sqrt(std::max(0.0, 1.0 - (b * b + c * c + d * d)));
        const double rotation[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                                       {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
                                       {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}};
        // A rotation cannot express a mirrored grid, so a negative pixdim[0] flips the third axis;
        // zero counts as positive.
        const double qfac = f.pixdim(h, 0) < 0 ? -1.0 : 1.0;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r) axes[k][r] = rotation[r][k] * (k == 2 ? qfac : 1.0);
    } else {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const double length = std::sqrt(axes[k][0] * axes[k][0] + axes[k][1] * axes[k][1] + axes[k][2] * axes[k][2]);
        // Written as a negation so that NaN is refused as well as zero, before the length is
        // divided by.
        if (!(length > 0) || !std::isfinite(length)) refuseHeader(path, kFormat, "an orientation without axis " + std::to_string(k + 1));
        // Keeps the direction alone; the spacing is taken from pixdim in openNiftiFile.
        for (int c = 0; c < 3; ++c) orientation.axes[k][c] = axes[k][c] / length;
    }
    orientation.anatomical = true;
}

}  // namespace

// Checks what the header declares and then picks the source of the voxels: a plain file is read in
// place, a gzipped one gets a function that inflates it later. No voxel is decoded here.
std::unique_ptr<VolumeReader> openNiftiFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    const auto file = std::make_shared<const CheckedFile>(path, "NIfTI file");
    const bool gzip = isGzip(*file);
    const HeaderBytes h = readHeader(*file, gzip);
    // at() has already put the field in the host's order, so one comparison serves files of both
    // orders.
    const Fields f{h.at<std::int32_t>(0) == std::int32_t(kVersion2Bytes)};
    const auto refuse = [&](const std::string& why) { refuseHeader(path, kFormat, why); };
    const std::int64_t dimensions = f.dim(h, 0);
    if (dimensions < 1 || dimensions > 7) refuse(std::to_string(dimensions) + " dimensions");
    // Axes that the header does not declare keep size 1, so a file of two dimensions reaches
    // describeGrid as a grid one voxel deep.
    std::uint64_t sizes[7] = {1, 1, 1, 1, 1, 1, 1};
    for (int i = 1; i <= dimensions; ++i) {
        const std::int64_t n = f.dim(h, i);
        if (n < 1) refuse("size " + std::to_string(n) + " along axis " + std::to_string(i));
        sizes[i - 1] = std::uint64_t(n);
    }
    if (sizes[5] > 1 || sizes[6] > 1)
        throw std::runtime_error(path + " has axes beyond its fifth; brickvis reads volumes with time points and "
                                        "channels");
    const NiftiType& type = typeOf(h, f, path);
    VolumeDescription d;
    d.format = format.name;
    d.type = d.storedType = *type.type;
    describeGrid(d, path, sizes);
    ElementLayout layout;
    layout.voxels = d.voxels();
    // inside takes the axis that varies faster than x, outside those that vary slower than z, the
    // fastest first. Color values lie together within a voxel, while time points and the channels
    // of axis 5 follow whole volumes.
    if (type.channels > 1) layout.inside.push_back({ExtraAxis::Channels, type.channels});
    // Must come before the casts to 32 bits, which would turn 4294967297 into 1.
    if (sizes[3] > UINT32_MAX || sizes[4] > UINT32_MAX) refuse("sizes beyond 4294967295");
    if (sizes[3] > 1) layout.outside.push_back({ExtraAxis::TimePoints, std::uint32_t(sizes[3])});
    if (sizes[4] > 1) {
        if (type.channels > 1) throw std::runtime_error(path + " holds channels of " + type.name + " voxels; brickvis reads one kind of channel");
        layout.outside.push_back({ExtraAxis::Channels, std::uint32_t(sizes[4])});
    }
    const double spacing[3] = {f.pixdim(h, 1), f.pixdim(h, 2), f.pixdim(h, 3)};
    describeSpacing(d, spacing);
    d.spacingUnit = spacingUnitOf(f.xyztUnits(h));
    describeOrientation(d.orientation, h, f, path);
    const double slope = f.sclSlope(h), intercept = f.sclInter(h);
    // The format uses a slope of 0 for voxels without scaling, and the intercept is then not
    // looked at. Color channels are left as stored.
    if (std::isfinite(slope) && slope != 0.0 && type.channels == 1) {
        if (!std::isfinite(intercept)) refuse("scl_inter " + shortNumber(intercept));
        d.scaling = {slope, intercept};
    }
    const double offset = f.voxOffset(h);
    const std::uint64_t headerBytes = f.two ? kVersion2Bytes : kVersion1Bytes;
    // NaN fails the first comparison and is refused too. The upper bound lies below 2^63, about
    // 9.22e18, which keeps the cast to an integer defined.
    if (!(offset >= double(headerBytes)) || offset > 9.2e18 || offset != std::floor(offset))
        refuse("vox_offset " + shortNumber(offset));
    const std::uint64_t start = std::uint64_t(offset);
    const std::uint64_t elements = layout.elements();
    const VoxelType stored = *type.type;
    // A swapped file is big-endian on a little-endian host, and an unswapped one is big-endian on
    // a big-endian host; comparing the two flags covers both.
    const bool bigEndian = h.swapped() == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    std::unique_ptr<ElementSource> source;
    if (!gzip) {
        // The test against start keeps the unsigned subtraction from wrapping when the offset lies
        // past the end of the file.
        requireElementBytes(path, "", elements, stored, file->length() > start ? file->length() - start : 0);
        source = fileElements(file, start, stored, bigEndian);
    } else {
        // The file's length does not limit the inflated size, so no limit is passed here. The next
        // check compares compressed lengths instead and refuses an impossible size before anything
        // is inflated for the voxels.
        const std::uint64_t bytes = requireElementBytes(path, "", elements, stored, UINT64_MAX);
        if (file->length() < leastCompressedBytes(start) + leastCompressedBytes(bytes))
            throw std::runtime_error("cannot read " + path + ": its compressed voxels (" + std::to_string(file->length()) +
                                     " bytes) cannot hold the " + std::to_string(bytes) + " bytes it declares");
        const bool swapped = h.swapped();
        // The function runs after openNiftiFile has returned, so it captures copies, among them
        // the shared pointer that keeps the file alive. start counts inflated bytes, which is why
        // inflating begins at the file's first byte and not at start.
        source = decodedElements(elements, stored, "reading " + d.voxelsText() + " of " + path,
                                 [file, start, bytes, elements, stored, swapped](unsigned char* out) {
                                     inflateExactly(*file, 0, file->length(), out, bytes, start);
                                     if (swapped) swapEachValue(out, std::size_t(elements), voxelBytes(stored));
                                 });
    }
    return std::make_unique<StoredVolumeReader>(d, layout, std::move(source));
}
