// Headerless raw files: width x height x depth voxels after an offset, in
// either byte order, read at any offset from any thread.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "filesafety/Descriptor.h"
#include "hosting/InputFile.h"
#include "voxels/VolumeFormats.h"

namespace {

void readExactly(int fd, const std::string& path, unsigned char* bytes, std::size_t count, std::uint64_t at) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, count - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        if (got == 0) throw std::runtime_error("cannot read " + path + ": it became shorter while it was read");
        done += std::size_t(got);
    }
}

void swapBytes(unsigned char* bytes, std::size_t count, std::size_t size) {
    if (size == 1) return;
    for (unsigned char* voxel = bytes; voxel < bytes + count; voxel += size)
        for (std::size_t i = 0; i < size / 2; ++i) std::swap(voxel[i], voxel[size - 1 - i]);
}

// A raw file of exactly offset + width * height * depth voxels.
class RawReader : public VolumeReader {
public:
    RawReader(const std::string& path, const RawLayout& layout, const std::string& format)
        : path_(path), layout_(layout) {
        description_.format = format;
        description_.access = VoxelAccess::Concurrent;
        description_.width = layout.width;
        description_.height = layout.height;
        description_.depth = layout.depth;
        description_.type = layout.type;
        std::uint64_t bytes = 0, expected = 0;
        if (__builtin_mul_overflow(description_.layerVoxels(), std::uint64_t(layout.depth) * voxelBytes(layout.type),
                                   &bytes) ||
            __builtin_add_overflow(bytes, layout.offset, &expected))
            throw std::runtime_error(description_.voxelsText() + " take more than 2^64 bytes, more than any file can hold");
        file_ = openInputFile(path, "raw voxel file");
        struct stat info {};
        if (::fstat(file_.get(), &info) != 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        const std::uint64_t length = std::uint64_t(info.st_size);
        if (length != expected)
            throw std::runtime_error(path + " is " + std::to_string(length) + " bytes long, but " +
                                     (layout.offset > 0 ? "an offset of " + std::to_string(layout.offset) + " bytes and " : "") +
                                     description_.voxelsText() + " take " + std::to_string(expected) + " bytes");
    }

protected:
    // Each call reads at its own offset, through pread.
    void readRun(const VoxelRun& run, void* voxels) override {
        const std::size_t size = voxelBytes(layout_.type);
        unsigned char* bytes = static_cast<unsigned char*>(voxels);
        readExactly(file_.get(), path_, bytes, run.count * size, layout_.offset + run.first * size);
        if (layout_.bigEndian == filesafety::kHostIsLittleEndian) swapBytes(bytes, run.count * size, size);
    }

private:
    std::string path_;
    RawLayout layout_;
    filesafety::Descriptor file_;
};

}  // namespace

std::unique_ptr<VolumeReader> openRawFile(const VolumeRequest& request, const VolumeFormat& format) {
    return std::make_unique<RawReader>(request.path, *request.raw, format.name);
}
