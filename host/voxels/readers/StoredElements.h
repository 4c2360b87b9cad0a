#pragma once

// The voxels of a volume file as they are stored: elements of one type,
// those of every time point and channel, x fastest, then y, then z. Axes
// beyond x, y and z lie either inside each voxel (stored before x: a voxel's
// channels side by side) or outside the grid (stored after z: one whole grid
// after another). A reader of such a file describes it and hands over where
// its elements lie; StoredVolumeReader does the rest for every format.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "voxels/VolumeReader.h"
#include "voxels/readers/CheckedFile.h"

enum class ExtraAxis { TimePoints, Channels };

struct ElementLayout {
    struct Axis {
        ExtraAxis role;
        std::uint32_t size;
    };

    std::uint64_t voxels = 0;   // of one grid: width * height * depth
    std::vector<Axis> inside;   // fastest first
    std::vector<Axis> outside;  // fastest first

    std::uint64_t insideCount() const;
    // Every element: voxels times every extra axis, UINT64_MAX when more.
    std::uint64_t elements() const;
    std::uint32_t countOf(ExtraAxis role) const;
    // The index among the stored elements of the voxel of time point t and channel c.
    std::uint64_t elementOf(std::uint64_t voxel, std::uint32_t t, std::uint32_t c) const;
};

// Where the elements come from.
class ElementSource {
public:
    virtual ~ElementSource() = default;
    // Reads count elements from element first on into out, in the host's byte order.
    virtual void read(std::uint64_t first, std::uint64_t count, unsigned char* out) = 0;
    virtual VoxelAccess access() const = 0;
};

// Elements lying in a file from offset on, in either byte order: read where
// they lie, from any thread.
std::unique_ptr<ElementSource> fileElements(std::shared_ptr<const CheckedFile> file, std::uint64_t offset,
                                            VoxelType type, bool bigEndian);

// Elements made whole at the first read by decode (from compressed or text
// data), which fills exactly count elements of the type in the host's byte
// order; memory for them is asked for first (volume/MemoryBudget.h), what
// naming the file.
std::unique_ptr<ElementSource> decodedElements(std::uint64_t count, VoxelType type, const std::string& what,
                                               std::function<void(unsigned char*)> decode);

// Reverses the bytes of each of the count values of size bytes.
void swapEachValue(unsigned char* bytes, std::size_t count, std::size_t size);

// A volume file read through its stored elements: the description (its
// access is the source's), where the elements lie, and their source.
class StoredVolumeReader : public VolumeReader {
public:
    StoredVolumeReader(const VolumeDescription& description, ElementLayout layout,
                       std::unique_ptr<ElementSource> source);

protected:
    void readRun(const VoxelRun& run, void* voxels) override;

private:
    ElementLayout layout_;
    std::unique_ptr<ElementSource> source_;
};
