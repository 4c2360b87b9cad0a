// VTK image data files (.vti) through VTK's XML reader, read whole, once
// brickvis has checked their structure (ImageDataCheck.h).

#include <vtkXMLImageDataReader.h>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/ImageDataCheck.h"
#include "voxels/readers/VtkReading.h"

std::unique_ptr<VolumeReader> openImageDataFile(const VolumeRequest& request, const VolumeFormat& format) {
    checkImageDataStructure(CheckedFile(request.path, "VTK image data file"));
    const auto xml = vtkSmartPointer<vtkXMLImageDataReader>::New();
    xml->SetFileName(request.path.c_str());
    return std::make_unique<VtkVolumeReader>(request.path, xml, format.name, false, true);
}
