// Multi-page TIFF files (.tif, .tiff) through VTK's reader, read whole. The
// pages store no distance between them: the spacing is 1, --scale sets another.

#include <vtkTIFFReader.h>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/VtkReading.h"

std::unique_ptr<VolumeReader> openTiffFile(const VolumeRequest& request, const VolumeFormat& format) {
    const auto tiff = vtkSmartPointer<vtkTIFFReader>::New();
    tiff->SetFileName(request.path.c_str());
    return std::make_unique<VtkVolumeReader>(request.path, tiff, format.name, false, false);
}
