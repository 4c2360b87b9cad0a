#pragma once

// Volumes made of 2D images, the pages of a TIFF file or the files of a
// folder of slices: each image holds width x height pixels of one type with
// the same number of samples per pixel, decoded one at a time when a layer
// of it is read. Voxel (x, y, z) of time point t and channel c lies in image
// (t * depth + z) * channelImages + c' (channelImages 1 unless each channel
// is an image of its own, as in ImageJ's hyperstacks, and c' the channel
// then), at sample c of the pixel when the channels are its samples.

#include <cstddef>
#include <memory>
#include <vector>

#include "voxels/VolumeReader.h"

// Decodes image i into width x height x samples values of the type, rows
// from the first one stored on, x fastest, samples side by side, in the
// host's byte order.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual void decode(std::size_t image, unsigned char* pixels) = 0;
};

class SliceStackReader : public VolumeReader {
public:
    // The description's grid, type, time points and channels are those of
    // the stack; samples is 1 when each channel is an image of its own.
    SliceStackReader(const VolumeDescription& description, std::uint32_t samples,
                     std::unique_ptr<ImageSource> images);

protected:
    void readRun(const VoxelRun& run, void* voxels) override;

private:
    const unsigned char* image(std::size_t index);

    std::uint32_t samples_;
    std::unique_ptr<ImageSource> images_;
    std::vector<unsigned char> decoded_;  // the image decoded last
    std::size_t decodedIndex_ = SIZE_MAX;
};
