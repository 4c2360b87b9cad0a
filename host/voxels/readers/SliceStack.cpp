/*
 * Serves runs of voxels from a stack of 2D images, keeping the last decoded image in memory.
 * readRun cuts a run at layer borders, works out which image holds each part and copies one
 * channel's values out of what image returns. Successive reads share the one buffer, so a pointer
 * from image holds only until another index is asked for.
 */
#include "voxels/readers/SliceStack.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "volume/MemoryBudget.h"

SliceStackReader::SliceStackReader(const VolumeDescription& description, std::uint32_t samples,
                                   std::unique_ptr<ImageSource> images)
    : samples_(samples), images_(std::move(images)) {
    description_ = description;
    description_.access = VoxelAccess::Layers;
}

const unsigned char* SliceStackReader::image(std::size_t index) {
    if (index != decodedIndex_) {
        const std::uint64_t bytes = brickvis::multiplyBytes(brickvis::multiplyBytes(description_.layerVoxels(), samples_),
                                                            voxelBytes(description_.type));
        if (decoded_.size() != bytes) {
            brickvis::requireMemory(bytes, "an image of " + description_.voxelsText());
            decoded_.assign(std::size_t(bytes), 0);
        }
        // Marks the buffer as holding nothing before it is overwritten: should decode throw, the
        // next call decodes again instead of handing out a half-filled image.
        decodedIndex_ = SIZE_MAX;
        images_->decode(index, decoded_.data());
        decodedIndex_ = index;
    }
    return decoded_.data();
}

void SliceStackReader::readRun(const VoxelRun& run, void* voxels) {
    const std::uint64_t layer = description_.layerVoxels();
    const std::size_t size = voxelBytes(description_.type);
    const bool channelImages = samples_ == 1;
    const std::uint32_t perLayer = channelImages ? description_.channels : 1;
    unsigned char* out = static_cast<unsigned char*>(voxels);
    for (std::uint64_t done = 0; done < run.count;) {
        const std::uint64_t at = run.first + done, z = at / layer, inLayer = at % layer;
        const std::uint64_t count = std::min(run.count - done, layer - inLayer);
        // With depth 10 and 3 channels, t 1, z 2, c 1 lies in image (10 + 2) * 3 + 1 = 37 when
        // channels are images, and in image 12 at sample 1 when they are samples.
        const std::size_t index =
            std::size_t((std::uint64_t(run.timePoint) * description_.depth + z) * perLayer + (channelImages ? run.channel : 0));
        const unsigned char* pixels = image(index);
        if (samples_ == 1) {
            std::memcpy(out + done * size, pixels + inLayer * size, count * size);
        } else {
            for (std::uint64_t i = 0; i < count; ++i)
                std::memcpy(out + (done + i) * size, pixels + ((inLayer + i) * samples_ + run.channel) * size, size);
        }
        done += count;
    }
}
