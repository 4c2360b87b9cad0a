// A folder of 2D TIFF or PNG slices, one file per layer in the natural order
// of their names, through VTK's reader of their kind, read whole. Slices
// store no distance between them: the spacing is 1, --scale sets another.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <vtkPNGReader.h>
#include <vtkStringArray.h>
#include <vtkTIFFReader.h>

#include "filesafety/FileNames.h"
#include "voxels/NaturalOrder.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/VtkReading.h"

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& name, const char* suffix) { return filesafety::hasSuffixIgnoringCase(name, suffix); }

// The files of a folder of slices: all its TIFF or all its PNG files, in
// the natural order of their names; other files are left out. tiffSlices
// tells which.
std::vector<std::string> sliceFiles(const std::string& folder, bool& tiffSlices) {
    std::vector<std::string> tiff, png;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error)) continue;
        if (endsWith(name, ".tif") || endsWith(name, ".tiff")) tiff.push_back(name);
        if (endsWith(name, ".png")) png.push_back(name);
    }
    if (error) throw std::runtime_error("cannot read folder " + folder + ": " + error.message());
    if (!tiff.empty() && !png.empty())
        throw std::runtime_error(folder + " holds both TIFF and PNG files: a folder of slices holds one kind");
    if (tiff.empty() && png.empty()) throw std::runtime_error(folder + " holds no TIFF or PNG slices");
    tiffSlices = !tiff.empty();
    std::vector<std::string> names = tiff.empty() ? png : tiff;
    std::sort(names.begin(), names.end(), naturalLess);
    for (std::string& name : names) name = (fs::path(folder) / name).string();
    return names;
}

vtkSmartPointer<vtkImageReader2> sliceReader(bool tiff) {
    if (tiff) return vtkSmartPointer<vtkTIFFReader>::New();
    return vtkSmartPointer<vtkPNGReader>::New();
}

// What a slice declares: its extent, its scalar type and values per pixel.
struct SliceShape {
    int extent[6] = {0, -1, 0, -1, 0, -1};
    int type = 0;
    int components = 0;

    bool operator==(const SliceShape& o) const {
        return std::equal(extent, extent + 6, o.extent) && type == o.type && components == o.components;
    }
    std::string text() const {
        return std::to_string(std::int64_t(extent[1]) - extent[0] + 1) + " x " +
               std::to_string(std::int64_t(extent[3]) - extent[2] + 1) + " pixels of " +
               vtkImageScalarTypeNameMacro(type) + (components == 1 ? "" : " x " + std::to_string(components));
    }
};

SliceShape shapeOf(bool tiff, const std::string& file) {
    const vtkSmartPointer<vtkImageReader2> reader = sliceReader(tiff);
    reader->SetFileName(file.c_str());
    readInformation(reader);
    throwIfFailed(reader, file);
    SliceShape shape;
    std::copy(reader->GetDataExtent(), reader->GetDataExtent() + 6, shape.extent);
    shape.type = reader->GetDataScalarType();
    shape.components = reader->GetNumberOfScalarComponents();
    closeUnreadTiff(reader);
    return shape;
}

// The reader reads every slice in the first one's shape, and does not
// survive one of another: each slice must be 2D and shaped like the first.
vtkSmartPointer<vtkAlgorithm> sliceReaderFor(bool tiff, const std::vector<std::string>& files) {
    const SliceShape first = shapeOf(tiff, files.front());
    auto names = vtkSmartPointer<vtkStringArray>::New();
    for (const std::string& file : files) {
        const SliceShape shape = shapeOf(tiff, file);
        if (shape.extent[4] != shape.extent[5])
            throw std::runtime_error("slice " + file + " holds more than one image: a folder of slices holds 2D images");
        if (!(shape == first))
            throw std::runtime_error("slice " + file + " is " + shape.text() + ", unlike the first slice " +
                                     files.front() + " (" + first.text() + ")");
        names->InsertNextValue(file);
    }
    const vtkSmartPointer<vtkImageReader2> reader = sliceReader(tiff);
    reader->SetFileNames(names);
    return reader;
}

}  // namespace

// Named "TIFF slices" or "PNG slices", by the kind of its files.
std::unique_ptr<VolumeReader> openSliceFolder(const VolumeRequest& request, const VolumeFormat& format) {
    bool tiff = false;
    const std::vector<std::string> files = sliceFiles(request.path, tiff);
    return std::make_unique<VtkVolumeReader>(request.path, sliceReaderFor(tiff, files),
                                             std::string(tiff ? "TIFF " : "PNG ") + format.name, false, false);
}
