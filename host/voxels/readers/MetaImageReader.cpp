// MetaImage files (.mha, and .mhd headers with a data file) through VTK's
// reader, read whole: it does not read part of a file.

#include <fstream>
#include <string>

#include <vtkMetaImageReader.h>

#include "volume/MemoryBudget.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/TextHeader.h"
#include "voxels/readers/VtkReading.h"

namespace {

// The uncompressed voxels of a MetaImage file lie after its header or in a
// data file beside it; the reader takes a file cut short for a whole one, so
// its length is checked here. Compressed voxels, lists of data files and
// file patterns are left to the reader.
void checkDataLength(const std::string& path, std::uint64_t bytes) {
    if (lowered(fieldValue(path, "compresseddata", " =\t")) == "true") return;
    std::string dataFile = fieldValue(path, "elementdatafile", " =\t");
    if (dataFile.empty() || lowered(dataFile) == "list" || dataFile.find('%') != std::string::npos) return;
    std::uint64_t start = 0;
    if (lowered(dataFile) == "local") {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (lowered(line).rfind("elementdatafile", 0) == 0) break;
        start = std::uint64_t(in.tellg());
        dataFile.clear();
    }
    requireVoxelBytes(path, dataFile, start, bytes);
}

}  // namespace

std::unique_ptr<VolumeReader> openMetaImageFile(const VolumeRequest& request, const VolumeFormat& format) {
    const auto meta = vtkSmartPointer<vtkMetaImageReader>::New();
    meta->SetFileName(request.path.c_str());
    auto reader = std::make_unique<VtkVolumeReader>(request.path, meta, format.name, false, true);
    const VolumeDescription& volume = reader->description();
    checkDataLength(request.path, brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type)));
    return reader;
}
