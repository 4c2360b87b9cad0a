// DICOM through GDCM: a multi-frame file (.dcm) is a volume of its frames;
// a folder of single-frame files of one series (as scanners write them) is
// a volume of its slices, sorted by their position along the slice normal
// (not by name), its spacing from the pixel spacing and the positions, its
// rescale slope and intercept applied as every format's scaling is. Slices
// missing, spaced unevenly, tilted against their normal or of several
// series (unless one is chosen), and pixels in a transfer syntax GDCM cannot
// decode are refused with one line. Axes are stored columns, rows and
// slices; directions come from the image orientation, in LPS, given as RAS.

#include <gdcmAttribute.h>
#include <gdcmImageReader.h>
#include <gdcmScanner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxels/NaturalOrder.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/CheckedFile.h"
#include "voxels/readers/DeclaredValues.h"
#include "voxels/readers/SliceStack.h"
#include "voxels/readers/TextHeader.h"

namespace fs = std::filesystem;

namespace {

// Series instance UID, image position and image orientation: the tags a series is grouped, sorted
// and checked by, scanned from its files before their images are compared.
const gdcm::Tag kSeries(0x0020, 0x000e), kPosition(0x0020, 0x0032), kOrientation(0x0020, 0x0037);
// Positions along the normal may differ from even by this share of the spacing.
constexpr double kSpacingTolerance = 0.01;

// What GDCM makes of one file's image.
struct DicomImage {
    // samples is the number of values per pixel; readImage lets 1 to 4 through.
    std::uint32_t width = 0, height = 0, frames = 1, samples = 1;
    VoxelType type = VoxelType::U8;
    double spacing[3] = {1, 1, 1};
    double origin[3] = {0, 0, 0};
    // The direction of a row, then that of a column, three LPS components each.
    double cosines[6] = {1, 0, 0, 0, 1, 0};
    ValueScaling scaling;

    // Compares what fixes the layout of the pixels in memory. Spacing, position and scaling are
    // left out, so a series has to check those separately.
    bool sameImageAs(const DicomImage& o) const {
        return width == o.width && height == o.height && frames == o.frames && samples == o.samples && type == o.type;
    }
    std::string text() const {
        return std::to_string(width) + " x " + std::to_string(height) + " pixels of " + voxelTypeName(type) +
               (samples == 1 ? "" : " x " + std::to_string(samples));
    }
};

// Pixel formats without a matching voxel type, such as single-bit or 12-bit ones, give nothing,
// which readImage turns into a refusal.
std::optional<VoxelType> typeOf(const gdcm::PixelFormat& format) {
    switch (format.GetScalarType()) {
        case gdcm::PixelFormat::UINT8: return VoxelType::U8;
        case gdcm::PixelFormat::INT8: return VoxelType::I8;
        case gdcm::PixelFormat::UINT16: return VoxelType::U16;
        case gdcm::PixelFormat::INT16: return VoxelType::I16;
        case gdcm::PixelFormat::UINT32: return VoxelType::U32;
        case gdcm::PixelFormat::INT32: return VoxelType::I32;
        case gdcm::PixelFormat::FLOAT32: return VoxelType::F32;
        case gdcm::PixelFormat::FLOAT64: return VoxelType::F64;
        default: return std::nullopt;
    }
}

// Reads a file's image through GDCM (its pixels too when pixels is given,
// into exactly the bytes its image holds).
DicomImage readImage(const std::string& path, unsigned char* pixels = nullptr, std::uint64_t bytes = 0) {
    const CheckedFile file(path, "DICOM file");  // a regular file, which GDCM then opens by name
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) throw std::runtime_error("cannot read " + path + ": it is no DICOM image GDCM reads");
    const gdcm::Image& image = reader.GetImage();
    DicomImage d;
    const unsigned int* dimensions = image.GetDimensions();
    d.width = dimensions[0];
    d.height = dimensions[1];
    // The third dimension is read only when the image says it has one; a plain slice counts as one
    // frame.
    d.frames = image.GetNumberOfDimensions() > 2 ? dimensions[2] : 1;
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    const std::optional<VoxelType> type = typeOf(format);
    if (!type)
        throw std::runtime_error(path + " holds " + std::to_string(format.GetBitsAllocated()) +
                                 "-bit pixels; brickvis reads DICOM pixels of 8, 16 or 32 bits");
    d.type = *type;
    d.samples = format.GetSamplesPerPixel();
    if (d.width == 0 || d.height == 0 || d.frames == 0 || d.samples == 0 || d.samples > 4)
        throw std::runtime_error("cannot read " + path + ": its image declares no pixels");
    std::copy_n(image.GetSpacing(), 3, d.spacing);
    // GDCM finds the frames' distance in an enhanced file's functional groups;
    // a classic multi-frame file states it as its spacing between slices.
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    if (d.frames > 1 && data.FindDataElement(gdcm::Tag(0x0018, 0x0088))) {
        gdcm::Attribute<0x0018, 0x0088> between;
        between.SetFromDataSet(data);
        d.spacing[2] = between.GetValue();
    }
    std::copy_n(image.GetOrigin(), 3, d.origin);
    std::copy_n(image.GetDirectionCosines(), 6, d.cosines);
    d.scaling = {image.GetSlope(), image.GetIntercept()};
    // A slope of 0 would turn every voxel into the intercept, and one that is not finite would
    // spoil every value.
    if (!std::isfinite(d.scaling.slope) || d.scaling.slope == 0 || !std::isfinite(d.scaling.intercept))
        throw std::runtime_error("cannot read " + path + ": its rescale slope and intercept are no scaling");
    if (pixels) {
        // GetBuffer is told no size and writes the image's whole length, so the length must match
        // the caller's memory before the call. Example: 512 x 512 pixels of i16 with one sample
        // must come to exactly 524288 bytes.
        if (image.GetBufferLength() != bytes)
            throw std::runtime_error("cannot read " + path + ": its pixels are not what its header declares");
        if (!image.GetBuffer(reinterpret_cast<char*>(pixels)))
            throw std::runtime_error("cannot read " + path + ": its pixels are in a transfer syntax (" +
                                     std::string(gdcm::TransferSyntax::GetTSString(image.GetTransferSyntax())) +
                                     ") this build of GDCM cannot decode");
        file.requireUnchanged();
    }
    return d;
}

std::uint64_t imageBytes(const DicomImage& d) {
    // Widening the width first makes the whole product 64 bits; in 32 bits, 65536 x 65536 would
    // wrap to 0. Example: 512 x 512 x 300 of i16 with one sample gives 157286400.
    return std::uint64_t(d.width) * d.height * d.frames * d.samples * voxelBytes(d.type);
}

// The axes' directions in RAS from the row and column cosines in LPS, the
// slices' along their normal.
void describeOrientation(VolumeDescription& description, const double* cosines) {
    const double* row = cosines;
    const double* column = cosines + 3;
    // The cross product of row and column, of length 1 when they are perpendicular unit vectors.
    // openDicomSeries computes the same normal to sort by, so the slice axis described here points
    // the way the sorted slices advance.
    const double normal[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                              row[0] * column[1] - row[1] * column[0]};
    const double* axes[3] = {row, column, normal};
    // LPS and RAS differ in the sign of the first two components. Example: row (1, 0, 0) and
    // column (0, 1, 0) have the normal (0, 0, 1), and the axes become (-1, 0, 0), (0, -1, 0) and
    // (0, 0, 1).
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) description.orientation.axes[k][c] = axes[k][c] * (c < 2 ? -1.0 : 1.0);
    description.orientation.anatomical = true;
}

// Decodes one file per slice: image i is the i-th file, so the list must already be in the order
// of the volume. No pixels are kept between calls; decoding an image again reads its file again.
class DicomFiles : public ImageSource {
public:
    DicomFiles(std::vector<std::string> files, const DicomImage& shape) : files_(std::move(files)), shape_(shape) {}

    void decode(std::size_t image, unsigned char* pixels) override {
        // pixels must have room for the bytes of the expected shape. readImage refuses an image of
        // another length before it writes there, and the comparison below catches one of equal
        // length but another shape, such as 256 x 512 in place of 512 x 256.
        const DicomImage d = readImage(files_[image], pixels, imageBytes(shape_));
        if (!d.sameImageAs(shape_))
            throw std::runtime_error("cannot read " + files_[image] + ": it changed while it was read");
    }

private:
    std::vector<std::string> files_;
    DicomImage shape_;
};

// The frames of one multi-frame file, decoded whole once.
class DicomFrames : public ImageSource {
public:
    DicomFrames(std::string file, const DicomImage& shape) : file_(std::move(file)), shape_(shape) {}

    void decode(std::size_t image, unsigned char* pixels) override {
        // The total includes the frames, so the division is exact.
        const std::uint64_t frameBytes = imageBytes(shape_) / shape_.frames;
        if (all_.empty()) {
            // Decoded into a local buffer and moved over only on success: after a throw all_ is
            // still empty, and the next call decodes again instead of copying from half-filled
            // memory.
            std::vector<unsigned char> all(static_cast<std::size_t>(imageBytes(shape_)));
            readImage(file_, all.data(), all.size());
            all_ = std::move(all);
        }
        // Frames lie one after another. Example: with 512 x 512 pixels of i16 and one sample,
        // frame 3 starts at byte 1572864.
        std::memcpy(pixels, all_.data() + image * frameBytes, frameBytes);
    }

private:
    std::string file_;
    DicomImage shape_;
    // Empty until the first decode, then all frames for as long as this source lives, so the
    // volume's full size stays in memory here.
    std::vector<unsigned char> all_;
};

// Fills the description both kinds of volume share. Depth and slice spacing come from the caller,
// because a series takes them from its sorted files and a multi-frame file from its own header.
// describeGrid refuses a depth of 1, so a series of a single file ends here.
VolumeDescription describe(const DicomImage& first, std::uint64_t depth, const std::string& path, const char* format,
                           double sliceSpacing) {
    VolumeDescription d;
    d.format = format;
    d.type = d.storedType = first.type;
    d.channels = first.samples;
    d.scaling = first.scaling;
    const std::uint64_t sizes[3] = {first.width, first.height, depth};
    describeGrid(d, path, sizes);
    const double spacing[3] = {first.spacing[0], first.spacing[1], sliceSpacing};
    describeSpacing(d, spacing);
    // DICOM gives every distance in millimetres.
    d.spacingUnit = "millimeter";
    describeOrientation(d, first.cosines);
    return d;
}

// One file of a series and its place. The whole position is kept beside the sort key because the
// tilt check needs the sideways part of each step.
struct Slice {
    std::string file;
    double along = 0;  // position along the normal
    double position[3] = {0, 0, 0};
};

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// "1.2.3 (40 files), 1.2.4 (12 files)".
std::string seriesList(const std::map<std::string, std::vector<std::string>>& series) {
    std::string list;
    for (const auto& [uid, files] : series)
        list += (list.empty() ? "" : ", ") + uid + " (" + std::to_string(files.size()) + " files)";
    return list;
}

// DICOM parts the values of an element with backslashes: "-125\-125\40.5" gives -125, -125 and
// 40.5. A null value and a single malformed number both give an empty list, so a caller finds
// either by checking the count.
std::vector<double> numbersOf(const char* value) {
    std::vector<double> numbers;
    if (!value) return numbers;
    std::string text = value;
    std::replace(text.begin(), text.end(), '\\', ' ');
    for (const std::string& word : wordsOf(text)) {
        const std::optional<double> number = parseReal(trimmed(word));
        if (!number) return {};
        numbers.push_back(*number);
    }
    return numbers;
}

}  // namespace

// The DICOM files of a folder, by their preamble: none when it holds none.
std::vector<std::string> dicomFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration, and so no files, instead of an
    // exception. Subfolders are not entered.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        const CheckedFile file(entry.path().string(), "DICOM file");
        // The letters DICM follow a preamble of 128 bytes. A file too short for them gives fewer
        // bytes and does not match.
        const std::string head = file.readUpTo(128, 4);
        if (head == "DICM") files.push_back(entry.path().string());
    }
    // This order decides which file of a series serves as its reference; the order of the slices
    // comes later from their positions.
    std::sort(files.begin(), files.end(), naturalLess);
    return files;
}

// Groups the files by series, picks one, and checks from the scanned tags that its slices form an
// even, straight stack; then it compares every file's image with the first. No pixels are asked
// for here: they are decoded when the returned reader calls for them. files must hold at least one
// file, since the first file of the chosen series is the reference for the rest.
std::unique_ptr<VolumeReader> openDicomSeries(const VolumeRequest& request, const std::vector<std::string>& files) {
    const std::string& folder = request.path;
    gdcm::Scanner scanner;
    for (const gdcm::Tag& tag : {kSeries, kPosition, kOrientation}) scanner.AddTag(tag);
    if (!scanner.Scan(files)) throw std::runtime_error("cannot read " + folder + ": GDCM cannot scan its DICOM files");
    std::map<std::string, std::vector<std::string>> series;
    for (const std::string& file : files) {
        const char* uid = scanner.GetValue(file.c_str(), kSeries);
        // Files without a series UID are gathered under the empty name and count as one series.
        series[uid ? trimmed(uid) : std::string()].push_back(file);
    }
    std::vector<std::string> chosen;
    if (request.series) {
        // The UID must match exactly. An unknown one is thrown as std::invalid_argument, as a
        // wrong option, unlike the std::runtime_error for folders that cannot be read.
        const auto found = series.find(*request.series);
        if (found == series.end())
            throw std::invalid_argument("--series " + *request.series + " is not in " + folder + ", which holds " +
                                        seriesList(series));
        chosen = found->second;
    } else if (series.size() > 1) {
        throw std::runtime_error(folder + " holds " + std::to_string(series.size()) + " DICOM series: " +
                                 seriesList(series) + "; choose one with --series UID");
    } else {
        chosen = series.begin()->second;
    }
    // The reference for size, type, scaling and orientation is the first file in the list, not the
    // lowest slice.
    const DicomImage first = readImage(chosen.front());
    if (first.frames > 1 && chosen.size() > 1)
        throw std::runtime_error(folder + " holds multi-frame DICOM files; give one of them");
    const double* row = first.cosines;
    const double* column = first.cosines + 3;
    // This one normal measures all slices, which is why each must share the reference's
    // orientation.
    const double normal[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                              row[0] * column[1] - row[1] * column[0]};
    std::vector<Slice> slices;
    for (const std::string& file : chosen) {
        const std::vector<double> position = numbersOf(scanner.GetValue(file.c_str(), kPosition));
        const std::vector<double> cosines = numbersOf(scanner.GetValue(file.c_str(), kOrientation));
        // Counting catches a missing tag as well as a malformed one, since numbersOf returns an
        // empty list for both.
        if (position.size() != 3) throw std::runtime_error("cannot read " + file + ": it has no image position");
        // The count is tested first because std::equal goes through as many of the reference's six
        // cosines as the file gave. The tolerance of 1e-4 lets through cosines that were rounded
        // differently as text.
        if (cosines.size() != 6 || !std::equal(cosines.begin(), cosines.end(), first.cosines,
                                               [](double a, double b) { return std::fabs(a - b) < 1e-4; }))
            throw std::runtime_error("cannot read " + folder + ": " + file + " lies in another orientation than " +
                                     chosen.front());
        Slice slice{file, 0, {position[0], position[1], position[2]}};
        // The distance from the origin along the normal. Example: with the normal (0, 0, 1), the
        // position (-125, -125, 40.5) gives 40.5.
        slice.along = dot(slice.position, normal);
        slices.push_back(slice);
    }
    std::sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.along < b.along; });
    // The spacing is the median step: a step of about twice it or more is
    // a gap, any other step than it an uneven spacing.
    double spacing = first.spacing[2];
    if (slices.size() > 1) {
        std::vector<double> steps;
        for (std::size_t i = 1; i < slices.size(); ++i) steps.push_back(slices[i].along - slices[i - 1].along);
        // Reorders only the list of steps, so the slices stay sorted. With an even count this
        // takes the upper of the two middle steps. A median holds against a gap: steps of 1, 1, 1
        // and 2 give 1, where their mean would be 1.25.
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        spacing = steps[steps.size() / 2];
        // The median is 0 only when more than half of the steps are. A lone duplicate among good
        // slices has a step of 0 and is refused below as uneven.
        if (!(spacing > 0)) throw std::runtime_error("cannot read " + folder + ": two of its slices lie in one place");
        for (std::size_t i = 1; i < slices.size(); ++i) {
            const double step = slices[i].along - slices[i - 1].along;
            const std::string after = fs::path(slices[i - 1].file).filename().string();
            // Tested before the evenness check, which would refuse a gap too but with a less
            // telling message. Example: with a spacing of 2.5, a step of 5 exceeds 3.75 and is a
            // gap, 2.6 is uneven, and 2.52 passes as it is off by less than 0.025.
            if (step > 1.5 * spacing)
                throw std::runtime_error("cannot read " + folder + ": its slices are not all there (a gap of " +
                                         shortNumber(step) + " after " + after + ", " + shortNumber(spacing) +
                                         " elsewhere)");
            if (std::fabs(step - spacing) > kSpacingTolerance * spacing)
                throw std::runtime_error("cannot read " + folder + ": its slices are spaced unevenly (" +
                                         shortNumber(step) + " after " + after + ", " + shortNumber(spacing) +
                                         " elsewhere)");
            // Each step runs along the normal: a gantry tilt moves the slices sideways too.
            double sideways = 0;
            for (int c = 0; c < 3; ++c) {
                // What is left of the move between two slices once its part along the normal is
                // taken away. Example: slices 2.5 apart that also shift by 0.5 within their plane
                // leave 0.5, far above the 0.025 allowed.
                const double off = slices[i].position[c] - slices[i - 1].position[c] - step * normal[c];
                sideways += off * off;
            }
            if (std::sqrt(sideways) > kSpacingTolerance * spacing)
                throw std::runtime_error("cannot read " + folder +
                                         ": its slices are tilted against their normal (a gantry tilt), which "
                                         "brickvis does not read");
        }
    }
    std::vector<std::string> sorted;
    for (const Slice& slice : slices) {
        // Opens every file once more, without asking for its pixels, so that a slice that does not
        // fit is found before the first one is decoded.
        const DicomImage image = readImage(slice.file);
        if (!image.sameImageAs(first))
            throw std::runtime_error("slice " + slice.file + " is " + image.text() + ", unlike " + chosen.front() +
                                     " (" + first.text() + ")");
        // The description holds one scaling for the whole volume, so a slice with a slope of its
        // own would be read on the wrong scale.
        if (!(image.scaling == first.scaling))
            throw std::runtime_error("cannot read " + folder + ": " + slice.file +
                                     " rescales its values unlike the other slices");
        sorted.push_back(slice.file);
    }
    const VolumeDescription d = describe(first, sorted.size(), folder, "DICOM series", spacing);
    // DicomFiles gets the files in sorted order, which makes the image number the slice's place in
    // depth.
    return std::make_unique<SliceStackReader>(d, first.samples, std::make_unique<DicomFiles>(sorted, first));
}

// Reads the image's description only; the frames are decoded when the reader first asks for one.
std::unique_ptr<VolumeReader> openDicomFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    const DicomImage image = readImage(path);
    if (image.frames == 1)
        throw std::runtime_error(path + " is one DICOM slice of " + image.text() +
                                 ", not a volume: give the folder of its series");
    const VolumeDescription d = describe(image, image.frames, path, format.name, image.spacing[2]);
    // describeSpacing alone would accept a negative distance by its absolute value and replace 0
    // or a NaN by a spacing of 1 with a message. Frames without a positive distance are refused
    // instead.
    if (!(image.spacing[2] > 0))
        throw std::runtime_error("cannot read " + path + ": its frames declare no distance between them");
    return std::make_unique<SliceStackReader>(d, image.samples, std::make_unique<DicomFrames>(path, image));
}
