// A folder of 2D TIFF or PNG slices (or of a DICOM series, DicomReader.cpp),
// one file per layer in the natural order of their names: PNG files through brickvis's check of their chunks and
// libpng, TIFF files through libtiff, one slice at a time. Every slice must
// be shaped as the first. Slices store no distance between them: the
// spacing is 1, --scale sets another.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filesafety/FileNames.h"
#include "voxels/NaturalOrder.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/DeclaredValues.h"
#include "voxels/readers/PngImages.h"
#include "voxels/readers/SliceStack.h"
#include "voxels/readers/TiffImages.h"

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& name, const char* suffix) { return filesafety::hasSuffixIgnoringCase(name, suffix); }

// The files of a folder of slices: all its TIFF or all its PNG files, in
// the natural order of their names, or none; other files are left out, but
// a slice's name that leads to no regular file is refused. tiffSlices tells
// which.
std::vector<std::string> sliceFiles(const std::string& folder, bool& tiffSlices) {
    std::vector<std::string> tiff, png;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool isTiff = endsWith(name, ".tif") || endsWith(name, ".tiff"), isPng = endsWith(name, ".png");
        if (!isTiff && !isPng) continue;
        std::error_code kind;
        if (!entry.is_regular_file(kind))
            throw std::runtime_error("slice " + (fs::path(folder) / name).string() + " is not a regular file");
        (isTiff ? tiff : png).push_back(name);
    }
    if (error) throw std::runtime_error("cannot read folder " + folder + ": " + error.message());
    if (!tiff.empty() && !png.empty())
        throw std::runtime_error(folder + " holds both TIFF and PNG files: a folder of slices holds one kind");
    if (tiff.empty() && png.empty()) return {};
    tiffSlices = !tiff.empty();
    std::vector<std::string> names = tiff.empty() ? png : tiff;
    std::sort(names.begin(), names.end(), naturalLess);
    for (std::string& name : names) name = (fs::path(folder) / name).string();
    return names;
}

// What a slice holds: its size, type and samples per pixel.
struct SliceShape {
    std::uint32_t width = 0, height = 0, samples = 1;
    VoxelType type = VoxelType::U8;

    bool operator==(const SliceShape& o) const {
        return width == o.width && height == o.height && samples == o.samples && type == o.type;
    }
    std::string text() const {
        return std::to_string(width) + " x " + std::to_string(height) + " pixels of " + voxelTypeName(type) +
               (samples == 1 ? "" : " x " + std::to_string(samples));
    }
};

SliceShape pngShapeOf(const std::string& file) {
    const PngShape png = checkPngStructure(CheckedFile(file, "PNG slice"));
    return {png.width, png.height, png.samples, png.type};
}

SliceShape tiffShapeOf(const std::string& file) {
    TiffFile tiff(std::make_shared<const CheckedFile>(file, "TIFF slice"));
    if (tiff.pages() > 1)
        throw std::runtime_error("slice " + file + " holds more than one image: a folder of slices holds 2D images");
    const TiffPage page = tiff.page(0);
    return {page.width, page.height, page.samples, page.type};
}

// Each slice checked again as it is decoded: it may have changed since.
class SliceFiles : public ImageSource {
public:
    SliceFiles(std::vector<std::string> files, bool tiff, const SliceShape& shape)
        : files_(std::move(files)), tiff_(tiff), shape_(shape) {}

    void decode(std::size_t image, unsigned char* pixels) override {
        const std::string& name = files_[image];
        if (tiff_) {
            TiffFile tiff(std::make_shared<const CheckedFile>(name, "TIFF slice"));
            const TiffPage page = tiff.page(0);
            requireShape(name, tiff.pages() == 1 ? SliceShape{page.width, page.height, page.samples, page.type} : SliceShape{});
            tiff.decode(0, page, pixels);
            return;
        }
        const CheckedFile file(name, "PNG slice");
        const PngShape png = checkPngStructure(file);
        requireShape(name, {png.width, png.height, png.samples, png.type});
        decodePng(file, png, pixels);
    }

private:
    void requireShape(const std::string& name, const SliceShape& shape) const {
        if (!(shape == shape_)) throw std::runtime_error("cannot read " + name + ": it changed while it was read");
    }

    std::vector<std::string> files_;
    bool tiff_;
    SliceShape shape_;
};

}  // namespace

std::vector<std::string> dicomFilesIn(const std::string& folder);
std::unique_ptr<VolumeReader> openDicomSeries(const VolumeRequest& request, const std::vector<std::string>& files);

// Named "TIFF slices" or "PNG slices", by the kind of its files; a folder
// of neither but of DICOM files is a DICOM series (DicomReader.cpp).
std::unique_ptr<VolumeReader> openSliceFolder(const VolumeRequest& request, const VolumeFormat& format) {
    bool tiff = false;
    const std::vector<std::string> files = sliceFiles(request.path, tiff);
    if (files.empty()) {
        const std::vector<std::string> dicom = dicomFilesIn(request.path);
        if (dicom.empty()) throw std::runtime_error(request.path + " holds no TIFF, PNG or DICOM slices");
        return openDicomSeries(request, dicom);
    }
    const SliceShape first = tiff ? tiffShapeOf(files.front()) : pngShapeOf(files.front());
    for (const std::string& file : files) {
        const SliceShape shape = tiff ? tiffShapeOf(file) : pngShapeOf(file);
        if (!(shape == first))
            throw std::runtime_error("slice " + file + " is " + shape.text() + ", unlike the first slice " +
                                     files.front() + " (" + first.text() + ")");
    }
    VolumeDescription d;
    d.format = std::string(tiff ? "TIFF " : "PNG ") + format.name;
    d.type = d.storedType = first.type;
    d.channels = first.samples;
    const std::uint64_t sizes[3] = {first.width, first.height, files.size()};
    describeGrid(d, request.path, sizes);
    return std::make_unique<SliceStackReader>(d, first.samples,
                                              std::make_unique<SliceFiles>(files, tiff, first));
}
