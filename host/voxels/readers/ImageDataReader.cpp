// VTK image data files (.vti) through VTK's XML reader, read whole, once
// brickvis has checked their structure (ImageDataCheck.h): VTK reads the
// file that was checked, through its open descriptor.

#include <vtkXMLImageDataReader.h>

#include <utility>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/ImageDataCheck.h"
#include "voxels/readers/VtkReading.h"

std::unique_ptr<VolumeReader> openImageDataFile(const VolumeRequest& request, const VolumeFormat& format) {
    CheckedFile file(request.path, "VTK image data file");
    checkImageDataStructure(file);
    const auto xml = vtkSmartPointer<vtkXMLImageDataReader>::New();
    xml->SetFileName(file.reopeningName().c_str());
    return std::make_unique<VtkVolumeReader>(std::move(file), xml, format.name, false, true);
}
