// NIfTI files (.nii, gzipped .nii.gz) through VTK's reader, read whole, their
// header checked first.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <vtkNIFTIImageReader.h>
#include <zlib.h>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/VtkReading.h"

namespace {

// The first count bytes of a file, through gzip when it is compressed
// (plain bytes pass through unchanged); fewer when it is shorter.
std::string leadingBytes(const std::string& path, std::size_t count) {
    std::string bytes(count, '\0');
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return "";
    const int got = gzread(file, &bytes[0], unsigned(count));
    gzclose(file);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

template <typename T>
T fieldAt(const std::string& header, std::size_t offset, bool swapped) {
    T value;
    std::memcpy(&value, header.data() + offset, sizeof value);
    if (swapped) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
        std::reverse(bytes, bytes + sizeof value);
    }
    return value;
}

// The NIfTI reader trusts its header's data type and dimensions and reads
// out of bounds on a damaged one: they are checked here first.
void checkNiftiHeader(const std::string& path) {
    const std::string header = leadingBytes(path, 540);
    const auto refuse = [&path](const std::string& why) {
        throw std::runtime_error("cannot read " + path + ": its NIfTI header is damaged (" + why + ")");
    };
    if (header.size() < 348) refuse("it is shorter than a header");
    const bool swapped = fieldAt<std::int32_t>(header, 0, false) != 348 && fieldAt<std::int32_t>(header, 0, false) != 540;
    const std::int32_t size = fieldAt<std::int32_t>(header, 0, swapped);
    if (size != 348 && (size != 540 || header.size() < 540)) refuse("header size " + std::to_string(size));
    const bool two = size == 540;
    const int dimensions = two ? int(fieldAt<std::int64_t>(header, 16, swapped)) : fieldAt<std::int16_t>(header, 40, swapped);
    if (dimensions < 1 || dimensions > 7) refuse(std::to_string(dimensions) + " dimensions");
    for (int i = 1; i <= dimensions; ++i) {
        const std::int64_t n = two ? fieldAt<std::int64_t>(header, 16 + 8 * i, swapped)
                                   : fieldAt<std::int16_t>(header, 40 + 2 * i, swapped);
        if (n < 1) refuse("size " + std::to_string(n) + " along axis " + std::to_string(i));
    }
    const int type = fieldAt<std::int16_t>(header, two ? 12 : 70, swapped);
    const int bits = fieldAt<std::int16_t>(header, two ? 14 : 72, swapped);
    // The data types the reader reads, with their bits per voxel.
    static const std::pair<int, int> kTypes[] = {{2, 8},    {4, 16},   {8, 32},   {16, 32},  {64, 64},   {128, 24},
                                                 {256, 8},  {512, 16}, {768, 32}, {1024, 64}, {1280, 64}, {2304, 32}};
    const bool known = std::any_of(std::begin(kTypes), std::end(kTypes),
                                   [&](const std::pair<int, int>& t) { return t.first == type && t.second == bits; });
    if (!known) refuse("data type " + std::to_string(type) + " of " + std::to_string(bits) + " bits");
}

// The reader's description with the file's scaling of its values: a slope
// of 0 says the values are not scaled.
class NiftiReader : public VtkVolumeReader {
public:
    NiftiReader(const std::string& path, const vtkSmartPointer<vtkNIFTIImageReader>& nifti, const char* format)
        : VtkVolumeReader(path, nifti, format, false, true) {
        if (nifti->GetRescaleSlope() != 0.0)
            description_.scaling = {nifti->GetRescaleSlope(), nifti->GetRescaleIntercept()};
    }
};

}  // namespace

std::unique_ptr<VolumeReader> openNiftiFile(const VolumeRequest& request, const VolumeFormat& format) {
    checkNiftiHeader(request.path);
    const auto nifti = vtkSmartPointer<vtkNIFTIImageReader>::New();
    nifti->SetFileName(request.path.c_str());
    return std::make_unique<NiftiReader>(request.path, nifti, format.name);
}
