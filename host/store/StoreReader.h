#pragma once

// An OME-Zarr image opened for reading: a folder that is an image group
// (NGFF 0.4 on Zarr v2, 0.5 on Zarr v3), a group that holds exactly one such
// image one folder down, or a plain Zarr array of 2 to 5 dimensions. What it
// describes is checked whole when it opens; voxels are read on demand, any
// box of any level, only from the chunks that box touches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/DataType.h"
#include "store/ImageMetadata.h"

namespace store {

// Extents or positions along t, c, z, y and x (AxisRole order); an axis
// the image does not have has extent 1.
using Extents = std::array<std::uint64_t, kRoles>;

struct StoreLevel {
    std::string path;      // of its array, relative to the image group
    Extents shape{};       // voxels
    Extents chunks{};      // the chunks decoded whole
    Extents files{};       // the chunks of the grid, one file each: the shards when sharded
    std::array<double, kRoles> scale{};        // physical size of a voxel (1 along t, c when not given)
    std::array<double, kRoles> translation{};  // physical position of voxel 0

    std::uint64_t voxels() const;
};

struct StoreDescription {
    std::string path;         // the image group's folder
    int zarrFormat = 2;
    std::string ngffVersion;  // "" for a plain array
    std::string name;
    DataType type = DataType::U8;
    std::vector<ImageAxis> axes;  // in the store's order, each with its role
    std::vector<StoreLevel> levels;
    std::vector<ChannelWindow> channels;
    std::string coding;       // how chunks are stored: "blosc lz4 shuffle", "zstd", "shards of 4x4x4 chunks, ..." (x first)

    bool hasAxis(AxisRole role) const;
    // The unit of the axis, "" when not given or when the image has no such axis.
    std::string unit(AxisRole role) const;
    // The anatomical direction the axis runs towards, "" when not given or
    // when the image has no such axis.
    std::string orientation(AxisRole role) const;
};

// A box of a level: offset and size along t, c, z, y and x.
struct StoreBox {
    Extents offset{0, 0, 0, 0, 0};
    Extents size{1, 1, 1, 1, 1};
};

class StoreReader {
public:
    // Throws StoreError for a folder that holds no image brickvis reads or
    // whose metadata are damaged, contradict themselves or are hostile.
    explicit StoreReader(const std::string& path);
    ~StoreReader();
    StoreReader(StoreReader&&) noexcept;

    const StoreDescription& description() const { return description_; }

    // Reads a box of a level into voxels: x fastest, then y, z, c and t, in
    // the host's byte order, dataTypeBytes(type) bytes each (16-bit floats
    // as their bits; halfToFloat converts). Missing chunks read as the fill
    // value. Throws std::invalid_argument for a box outside the level and
    // StoreError for a chunk that cannot be read or decoded. Several threads
    // may read at once; inParallel false decodes on the calling thread alone.
    void read(std::size_t level, const StoreBox& box, void* voxels, bool inParallel = true) const;

    // The path of a level's file (chunk or shard) at an index of its grid
    // of files along t, c, z, y, x, whether it exists or not.
    std::string filePath(std::size_t level, const Extents& fileIndex) const;

private:
    StoreDescription description_;
    std::vector<class ZarrArray> arrays_;
};

}  // namespace store
