/*
 * Turns a voxel, time point and channel into the index of a stored element and reads runs of
 * voxels from there. ElementLayout does the arithmetic; an ElementSource delivers consecutive
 * elements, either straight from a file or from a block decoded at the first read.
 * StoredVolumeReader joins the two: it asks the layout for a run's first element and, when other
 * elements lie between the run's voxels, reads the whole stretch and picks out the wanted ones.
 */
#include "voxels/readers/StoredElements.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "volume/MemoryBudget.h"

std::uint64_t ElementLayout::insideCount() const {
    std::uint64_t count = 1;
    for (const Axis& axis : inside) count *= axis.size;
    return count;
}

std::uint64_t ElementLayout::elements() const {
    std::uint64_t count = voxels;
    for (const auto* axes : {&inside, &outside})
        for (const Axis& axis : *axes) count = brickvis::multiplyBytes(count, axis.size);
    return count;
}

// Multiplies the sizes of the axes with this role, wherever they lie, so a role without an axis
// counts as 1.
std::uint32_t ElementLayout::countOf(ExtraAxis role) const {
    std::uint32_t count = 1;
    for (const auto* axes : {&inside, &outside})
        for (const Axis& axis : *axes)
            if (axis.role == role) count *= axis.size;
    return count;
}

namespace {

// The index of (t, c) among the combinations of the axes, fastest first.
std::uint64_t indexAlong(const std::vector<ElementLayout::Axis>& axes, std::uint32_t t, std::uint32_t c) {
    std::uint64_t index = 0, step = 1;
    for (const ElementLayout::Axis& axis : axes) {
        // With an axis of 3 channels before one of 5 time points, t 4 and c 2 give 2 + 3 * 4 = 14,
        // the last of the 15 combinations.
        index += step * (axis.role == ExtraAxis::TimePoints ? t : c);
        step *= axis.size;
    }
    return index;
}

}  // namespace

std::uint64_t ElementLayout::elementOf(std::uint64_t voxel, std::uint32_t t, std::uint32_t c) const {
    // With 1000 voxels, 3 channels inside and 5 time points outside, voxel 7 of t 2 and c 1 is
    // element (2 * 1000 + 7) * 3 + 1 = 6022.
    return (indexAlong(outside, t, c) * voxels + voxel) * insideCount() + indexAlong(inside, t, c);
}

void swapEachValue(unsigned char* bytes, std::size_t count, std::size_t size) {
    if (size == 1) return;
    for (unsigned char* value = bytes; value < bytes + count * size; value += size) std::reverse(value, value + size);
}

namespace {

class FileElements : public ElementSource {
public:
    FileElements(std::shared_ptr<const CheckedFile> file, std::uint64_t offset, VoxelType type, bool bigEndian)
        : file_(std::move(file)), offset_(offset), size_(voxelBytes(type)), bigEndian_(bigEndian) {}

    void read(std::uint64_t first, std::uint64_t count, unsigned char* out) override {
        file_->readAt(offset_ + first * size_, out, std::size_t(count * size_));
        // True when the file's byte order differs from the host's: big-endian data on a
        // little-endian host, or little-endian data on a big-endian one.
        if (bigEndian_ == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) swapEachValue(out, std::size_t(count), size_);
    }
    VoxelAccess access() const override { return VoxelAccess::Concurrent; }

private:
    std::shared_ptr<const CheckedFile> file_;
    std::uint64_t offset_;
    std::size_t size_;
    bool bigEndian_;
};

class DecodedElements : public ElementSource {
public:
    DecodedElements(std::uint64_t count, VoxelType type, std::string what, std::function<void(unsigned char*)> decode)
        : count_(count), size_(voxelBytes(type)), what_(std::move(what)), decode_(std::move(decode)) {}

    void read(std::uint64_t first, std::uint64_t count, unsigned char* out) override {
        // The first read fills bytes_ without a lock, so other calls must not overlap with it.
        if (!bytes_) {
            const std::uint64_t bytes = brickvis::multiplyBytes(count_, size_);
            brickvis::requireMemory(bytes, what_);
            std::unique_ptr<unsigned char[]> decoded(new unsigned char[bytes]);
            decode_(decoded.get());
            // Kept only once decode has returned. If it throws, bytes_ stays null and the next
            // read starts over rather than serving partly filled memory.
            bytes_ = std::move(decoded);
        }
        std::memcpy(out, bytes_.get() + first * size_, count * size_);
    }
    VoxelAccess access() const override { return VoxelAccess::Whole; }

private:
    std::uint64_t count_;
    std::size_t size_;
    std::string what_;
    std::function<void(unsigned char*)> decode_;
    std::unique_ptr<unsigned char[]> bytes_;
};

// Elements gathered per piece when a voxel's channels lie side by side.
constexpr std::uint64_t kElementsPerGather = std::uint64_t(1) << 20;

}  // namespace

std::unique_ptr<ElementSource> fileElements(std::shared_ptr<const CheckedFile> file, std::uint64_t offset,
                                            VoxelType type, bool bigEndian) {
    return std::make_unique<FileElements>(std::move(file), offset, type, bigEndian);
}

std::unique_ptr<ElementSource> decodedElements(std::uint64_t count, VoxelType type, const std::string& what,
                                               std::function<void(unsigned char*)> decode) {
    return std::make_unique<DecodedElements>(count, type, what, std::move(decode));
}

StoredVolumeReader::StoredVolumeReader(const VolumeDescription& description, ElementLayout layout,
                                       std::unique_ptr<ElementSource> source)
    : layout_(std::move(layout)), source_(std::move(source)) {
    description_ = description;
    // Needs source_ already moved in and not null. The time point and channel counts given in the
    // description are replaced by the layout's, so that the two cannot disagree.
    description_.access = source_->access();
    description_.timePoints = layout_.countOf(ExtraAxis::TimePoints);
    description_.channels = layout_.countOf(ExtraAxis::Channels);
}

void StoredVolumeReader::readRun(const VoxelRun& run, void* voxels) {
    unsigned char* out = static_cast<unsigned char*>(voxels);
    const std::uint64_t first = layout_.elementOf(run.first, run.timePoint, run.channel);
    const std::uint64_t step = layout_.insideCount();
    if (step == 1) return source_->read(first, run.count, out);
    const std::size_t size = voxelBytes(description_.type);
    // One buffer per thread, since a source may allow concurrent reads; it keeps its memory from
    // run to run.
    thread_local std::vector<unsigned char> gathered;
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, kElementsPerGather / step);
    for (std::uint64_t done = 0; done < run.count;) {
        const std::uint64_t count = std::min(perPiece, run.count - done);
        // The last voxel of a piece needs a single element, not a full step: for the last voxel
        // and last channel of a file, a full step would reach past the stored elements. With step
        // 3, a piece of 349525 voxels reads 349524 * 3 + 1 = 1048573 elements.
        gathered.resize(std::size_t(((count - 1) * step + 1) * size));
        source_->read(first + done * step, (count - 1) * step + 1, gathered.data());
        for (std::uint64_t i = 0; i < count; ++i)
            std::memcpy(out + (done + i) * size, &gathered[std::size_t(i * step * size)], size);
        done += count;
    }
}
