#pragma once

// Volume files as sources of voxel layers: a headerless raw file, or any
// format the imaging library reads (NRRD, MetaImage, NIfTI, multi-page TIFF,
// a folder of TIFF or PNG slices, VTK image data). Every failure throws
// std::runtime_error with one line that names the file; the library's own
// messages never reach the console.

#include <cstdint>
#include <memory>
#include <string>

#include "math/Vector.h"
#include "volumes/VoxelType.h"

// What a volume file declares.
struct VolumeDescription {
    std::string format;  // "raw", "NRRD", "MetaImage", "NIfTI", "TIFF", "TIFF slices", "PNG slices", "VTK image data"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    VoxelType type = VoxelType::U8;
    Vector spacing{1.0f, 1.0f, 1.0f};

    std::uint64_t voxels() const { return std::uint64_t(width) * height * depth; }
    std::uint64_t layerVoxels() const { return std::uint64_t(width) * height; }
    std::uint64_t layerBytes() const { return layerVoxels() * voxelBytes(type); }
    // "256x256x128 u16 voxels", for messages.
    std::string voxelsText() const;
};

// A file whose voxel layers (z) can be read: all at once, or a few at a
// time when the file allows it.
class VoxelSource {
public:
    virtual ~VoxelSource() = default;

    const VolumeDescription& description() const { return description_; }

    // True when reading a few layers reads only those, so that a volume
    // larger than memory can be converted slab by slab.
    virtual bool readsLayersAlone() const = 0;

    // The voxels of layers [first, first + count), x fastest, then y, then
    // z, in the host's byte order. The bytes stay valid until the next call.
    virtual const void* layers(std::uint32_t first, std::uint32_t count) = 0;

    // True when readVoxels can be called, from several threads at once.
    virtual bool readsVoxelsConcurrently() const { return false; }

    // Reads count voxels from voxel index first on (x fastest, then y, then
    // z) into voxels, in the host's byte order, leaving what layers gave
    // alone. Only for a source that readsVoxelsConcurrently.
    virtual void readVoxels(std::uint64_t first, std::size_t count, void* voxels) const;

protected:
    VolumeDescription description_;
};

// How the voxels lie in a raw file: after offset bytes, little- or big-endian.
struct RawLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    VoxelType type = VoxelType::U8;
    std::uint64_t offset = 0;
    bool bigEndian = false;
};

// A raw file of exactly offset + width * height * depth voxels; it reads
// layers alone, and voxels concurrently.
std::unique_ptr<VoxelSource> openRawFile(const std::string& path, const RawLayout& layout);

// The volume file at path, its reader chosen by the name's extension (case
// ignored): .nrrd .nhdr, .mha .mhd, .nii .nii.gz, .tif .tiff, .vti; a folder
// holds 2D slices, .tif/.tiff or .png, taken in the natural order of their
// names. Raw-encoded NRRD and MetaImage files read layers alone; the others
// are read whole. Refuses a file with more than one value per voxel, a 2D
// image and a voxel type outside VoxelType.
std::unique_ptr<VoxelSource> openVolumeFile(const std::string& path);

// True when openVolumeFile takes the name: a known extension, a .png (which
// it refuses as a 2D image) or a folder.
bool isVolumeFileName(const std::string& path);

// Names compared as people sort them: runs of digits by their number, so
// "slice9.png" comes before "slice10.png".
bool naturalLess(const std::string& a, const std::string& b);
