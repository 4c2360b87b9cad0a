/*
 * Reads headerless voxel files and orders slice names by the numbers in them. RawSource checks the
 * declared layout against the file's length when it is made, so later reads work from a known
 * size. Its layers method fills one reused buffer through readVoxels, which turns a voxel index
 * into a byte offset, reads with pread and brings the bytes into host order. Callers may also use
 * readVoxels directly with memory of their own, which leaves that buffer untouched.
 */
#include "volumes/VoxelFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "filesafety/Descriptor.h"
#include "plugins/InputFile.h"

std::string VolumeDescription::voxelsText() const {
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth) + " " +
           voxelTypeName(type) + " voxels";
}

// The default for sources that leave readsVoxelsConcurrently false; one that returns true has to
// override this too.
void VoxelSource::readVoxels(std::uint64_t, std::size_t, void*) const {
    throw std::logic_error(description_.format + " files are not read voxel by voxel");
}

bool parseBigEndian(const std::string& text) {
    if (text == "little") return false;
    if (text == "big") return true;
    throw std::invalid_argument("bad --endian '" + text + "': expected little or big");
}

namespace {

// Loops because pread may deliver fewer bytes than asked for. An interrupted call is repeated, and
// end of file before count bytes is an error, so a normal return means the whole range was filled.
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

// Here count is in bytes, not voxels, and a multiple of size. Each voxel is reversed in place by
// swapping from both ends inwards: 4 bytes 1 2 3 4 become 4 3 2 1 in two swaps.
void swapBytes(unsigned char* bytes, std::size_t count, std::size_t size) {
    if (size == 1) return;
    for (unsigned char* voxel = bytes; voxel < bytes + count; voxel += size)
        for (std::size_t i = 0; i < size / 2; ++i) std::swap(voxel[i], voxel[size - 1 - i]);
}

class RawSource : public VoxelSource {
public:
    RawSource(const std::string& path, const RawLayout& layout) : path_(path), layout_(layout) {
        // The description is filled in first because the error messages below take their text from
        // it.
        description_.format = "raw";
        description_.width = layout.width;
        description_.height = layout.height;
        description_.depth = layout.depth;
        description_.type = layout.type;
        std::uint64_t bytes = 0, expected = 0;
        // Layer voxels and depth times voxel size each fit in 64 bits, but their product or the
        // added offset may not. A wrapped total could match a short file's length, so both steps
        // are checked.
        if (__builtin_mul_overflow(description_.layerVoxels(), std::uint64_t(layout.depth) * voxelBytes(layout.type),
                                   &bytes) ||
            __builtin_add_overflow(bytes, layout.offset, &expected))
            throw std::runtime_error(description_.voxelsText() + " take more than 2^64 bytes, more than any file can hold");
        file_ = openInputFile(path, "raw voxel file");
        struct stat info {};
        // The length is asked of the open descriptor, not the path, so it belongs to the very file
        // that is read later.
        if (::fstat(file_.get(), &info) != 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        const std::uint64_t length = std::uint64_t(info.st_size);
        // The length must match exactly, so a wrong size, type or offset shows up here:
        // 256x256x128 u16 voxels without an offset need 16777216 bytes.
        if (length != expected)
            throw std::runtime_error(path + " is " + std::to_string(length) + " bytes long, but " +
                                     (layout.offset > 0 ? "an offset of " + std::to_string(layout.offset) + " bytes and " : "") +
                                     description_.voxelsText() + " take " + std::to_string(expected) + " bytes");
    }

    bool readsLayersAlone() const override { return true; }

    // The buffer is made without filling it: every byte is read into at once.
    // Asking again for the layers last read reads nothing.
    const void* layers(std::uint32_t first, std::uint32_t count) override {
        if (buffer_ && first == first_ && count == count_) return buffer_.get();
        const std::size_t bytes = std::size_t(description_.layerBytes() * count);
        // Marks the buffer as holding nothing until the read succeeds; if the allocation or read
        // throws, a later call cannot take half-filled bytes for the layers last read.
        count_ = 0;
        if (bytes > capacity_) {
            // The old buffer is freed before the larger one is made, so the two never take up
            // memory together. With capacity_ at 0, a failed allocation is tried afresh by the
            // next call.
            buffer_.reset();
            capacity_ = 0;
            buffer_.reset(new unsigned char[bytes]);
            capacity_ = bytes;
        }
        readVoxels(description_.layerVoxels() * first, description_.layerVoxels() * count, buffer_.get());
        first_ = first;
        count_ = count;
        return buffer_.get();
    }

    // pread leaves the shared file position alone and readVoxels changes no member, so calls need
    // no lock. layers does change members and is not covered by this.
    bool readsVoxelsConcurrently() const override { return true; }

    // Each call reads at its own offset, through pread.
    void readVoxels(std::uint64_t first, std::size_t count, void* voxels) const override {
        const std::size_t size = voxelBytes(layout_.type);
        unsigned char* bytes = static_cast<unsigned char*>(voxels);
        // With u16 voxels, an offset of 100 and first 10, reading starts at byte 120.
        readExactly(file_.get(), path_, bytes, count * size, layout_.offset + first * size);
        // Equal flags mean that the orders differ: a big-endian file on a little-endian host, or a
        // little-endian file on a big-endian one.
        if (layout_.bigEndian == filesafety::kHostIsLittleEndian) swapBytes(bytes, count * size, size);
    }

private:
    std::string path_;
    RawLayout layout_;
    filesafety::Descriptor file_;
    std::unique_ptr<unsigned char[]> buffer_;
    // Bytes allocated in buffer_; it only grows between successful calls, so a smaller request
    // reuses the memory.
    std::size_t capacity_ = 0;
    // first_ and count_ name the layers now in buffer_.
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::unique_ptr<VoxelSource> openRawFile(const std::string& path, const RawLayout& layout) {
    return std::make_unique<RawSource>(path, layout);
}

// Walks both names in step, comparing digit runs as numbers and other characters one by one; the
// first difference decides.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Leading zeros aside, a longer run of digits is a larger number.
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::string numberA = a.substr(startA, endA - startA), numberB = b.substr(startB, endB - startB);
            // Comparing lengths and then digits avoids converting to an integer, so a run of any
            // length cannot overflow: "9" comes before "10" because it is shorter.
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (numberA != numberB) return numberA < numberB;
            // Equal numbers may differ in leading zeros, so each name moves on past its own run.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name is used up here, and the one with less left comes first.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    // Names that differ only in leading zeros get a fixed order from the plain comparison:
    // "slice007" before "slice7". Only identical names compare as equal.
    return a < b;
}
