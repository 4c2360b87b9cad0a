#pragma once

// Volume files read through VTK's image readers. The readers report through
// VTK's output window and logger; both are taken over here, so that what a
// reader says becomes part of one error line of ours instead of text on the
// console. What VTK holds stays behind VtkVolumeReader: its reads copy the
// voxels out.

#include <vtkAlgorithm.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <string>

#include "voxels/VolumeReader.h"
#include "voxels/readers/CheckedFile.h"

// Clears the messages kept so far and has the reader read what its file
// declares, quietly.
void readInformation(vtkAlgorithm* reader);

// Throws the reader's first error since the messages were cleared, if any.
void throwIfFailed(vtkAlgorithm* reader, const std::string& path);

// A file one of VTK's readers reads as one image of one value per voxel,
// the reader given the file's reopening name: every read fails when the
// file became shorter or changed since it was opened.
class VtkVolumeReader : public VolumeReader {
public:
    // Has the reader read what its file declares and describes it, in the
    // format named: streams when the reader reads layers alone, the spacing
    // the file's when fileSpacing (else 1, 1, 1).
    VtkVolumeReader(CheckedFile file, vtkSmartPointer<vtkAlgorithm> reader, const std::string& format,
                    bool streams, bool fileSpacing);

protected:
    void readRun(const VoxelRun& run, void* voxels) override;

private:
    void describe(bool fileSpacing);
    void describeSize();
    void describeScalars(vtkInformation* info);
    void describeSpacing(vtkInformation* info);
    void describeOrientation(vtkInformation* info);
    const unsigned char* readExtent(const int* extent);

    void throwIfReadFailed();

    CheckedFile file_;
    std::string path_;
    vtkSmartPointer<vtkAlgorithm> reader_;
    int extent_[6] = {0, -1, 0, -1, 0, -1};
    int scalarType_ = 0;
    vtkSmartPointer<vtkImageData> image_;   // what the reader read last
    const unsigned char* whole_ = nullptr;  // the voxels of a file read whole, in image_
};
