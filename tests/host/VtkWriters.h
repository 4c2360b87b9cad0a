#pragma once

// Volume files written by VTK's own writers, for the tests that read them.

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkTIFFWriter.h>

#include <cstring>
#include <filesystem>
#include <string>

template <typename Writer>
void writeWith(vtkImageData* image, const std::string& path) {
    vtkNew<Writer> writer;
    writer->SetInputData(image);
    writer->SetFileName(path.c_str());
    writer->Write();
}

inline void writeMultiPageTiff(vtkImageData* image, const std::string& path) {
    vtkNew<vtkTIFFWriter> writer;
    writer->SetInputData(image);
    writer->SetFileName(path.c_str());
    writer->SetFileDimensionality(3);
    writer->Write();
}

// One 2D file per layer, named slice0 ... so that only the natural order of
// the names gives the layers' order.
template <typename Writer>
void writeSlices(vtkImageData* image, const std::string& folder, const char* extension) {
    std::filesystem::create_directories(folder);
    const int* dimensions = image->GetDimensions();
    const std::size_t layerBytes = std::size_t(dimensions[0]) * dimensions[1] * image->GetScalarSize();
    for (int z = 0; z < dimensions[2]; ++z) {
        vtkNew<vtkImageData> slice;
        slice->SetDimensions(dimensions[0], dimensions[1], 1);
        slice->AllocateScalars(image->GetScalarType(), 1);
        std::memcpy(slice->GetScalarPointer(), static_cast<const char*>(image->GetScalarPointer()) + layerBytes * z,
                    layerBytes);
        writeWith<Writer>(slice, folder + "/slice" + std::to_string(z) + "." + extension);
    }
}
