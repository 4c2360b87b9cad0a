#include "volumes/VoxelField.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "brickfile/DescriptorStream.h"
#include "volume/MemoryBudget.h"

using namespace brickvis;

ScalarField::ScalarField(std::uint32_t w, std::uint32_t h, std::uint32_t d)
    : width(w), height(h), depth(d), values(std::size_t(w) * h * d, 0.0f) {}

VoxelType parseVoxelType(const std::string& text) {
    if (text == "u8") return VoxelType::U8;
    if (text == "u16") return VoxelType::U16;
    if (text == "f32") return VoxelType::F32;
    throw std::invalid_argument("unknown voxel type '" + text + "': expected u8, u16 or f32");
}

const char* voxelTypeName(VoxelType type) {
    switch (type) {
        case VoxelType::U8: return "u8";
        case VoxelType::U16: return "u16";
        case VoxelType::F32: return "f32";
    }
    return "";
}

std::size_t voxelBytes(VoxelType type) {
    switch (type) {
        case VoxelType::U8: return 1;
        case VoxelType::U16: return 2;
        case VoxelType::F32: return 4;
    }
    return 0;
}

namespace {

float decodeVoxel(const unsigned char* bytes, VoxelType type) {
    switch (type) {
        case VoxelType::U8: return bytes[0] / 255.0f;
        case VoxelType::U16: return float(bytes[0] | (bytes[1] << 8)) / 65535.0f;
        case VoxelType::F32: {
            const std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                       std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
    }
    return 0.0f;
}

// Central difference along one axis, one-sided at the ends; 0 for an axis of one voxel.
float difference(float before, float after, std::uint32_t span) { return span == 0 ? 0.0f : (after - before) / span; }

// The raw file, open for reading; a folder, a device or a FIFO is refused
// by name, as none has a length to check.
brickfile::Descriptor openRawFile(const std::string& path) {
    brickfile::Descriptor file;
    switch (brickfile::openRegularFile(path, file)) {
        case brickfile::InputFile::Open:
            return file;
        case brickfile::InputFile::NotRegular:
            throw std::runtime_error(path + " is not a regular file");
        case brickfile::InputFile::CannotOpen:
            break;
    }
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw std::runtime_error(path + " is a folder, not a raw voxel file");
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}

void readExactly(int fd, const std::string& path, std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        if (got == 0) throw std::runtime_error("cannot read " + path + ": it became shorter while it was read");
        done += std::size_t(got);
    }
}

}  // namespace

ScalarField readRawVolume(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                          VoxelType type) {
    const std::string voxels = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth) +
                               " " + voxelTypeName(type) + " voxels";
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(width) * height, std::uint64_t(depth) * voxelBytes(type), &bytes))
        throw std::runtime_error(voxels + " take more than 2^64 bytes, more than any file can hold");
    const brickfile::Descriptor file = openRawFile(path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    const std::uint64_t length = std::uint64_t(info.st_size);
    if (length != bytes)
        throw std::runtime_error(path + " is " + std::to_string(length) + " bytes long, but " + voxels + " take " +
                                 std::to_string(bytes) + " bytes");
    // The raw bytes and the field's floats are held at once.
    requireMemory(bytes + std::uint64_t(width) * height * depth * sizeof(float), "converting " + voxels);
    std::vector<unsigned char> raw(bytes);
    readExactly(file.get(), path, raw);
    ScalarField field(width, height, depth);
    const std::size_t step = voxelBytes(type);
    for (std::size_t i = 0; i < field.values.size(); ++i) field.values[i] = decodeVoxel(&raw[i * step], type);
    return field;
}

DataCell dataCellAt(const ScalarField& field, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const std::uint32_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < field.width ? x + 1 : x;
    const std::uint32_t y0 = y > 0 ? y - 1 : y, y1 = y + 1 < field.height ? y + 1 : y;
    const std::uint32_t z0 = z > 0 ? z - 1 : z, z1 = z + 1 < field.depth ? z + 1 : z;
    const Vector gradient(difference(field.at(x0, y, z), field.at(x1, y, z), x1 - x0),
                          difference(field.at(x, y0, z), field.at(x, y1, z), y1 - y0),
                          difference(field.at(x, y, z0), field.at(x, y, z1), z1 - z0));
    const Vector unit = gradient.normalized();
    return {unit.x, unit.y, unit.z, field.at(x, y, z)};
}

void loadField(Environment& environment, const ScalarField& field, const Vector& scale) {
    environment.resizeVolumes(field.width, field.height, field.depth);
    DataVolume& volume = environment.currentDataVolume();
    volume.clear();
    volume.scale = scale;
    environment.currentSelectionVolume().scale = scale;
    // Storing a brick while the blocks are visited is safe: each block holds
    // the persistent empty brick now, which stays alive when it is replaced.
    DataCell cells[512];
    volume.forEachBlock([&](std::uint32_t bx, std::uint32_t by, std::uint32_t bz, const DataBrick&) {
        bool occupied = false;
        forEachCellOfBlock(bx, by, bz, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            cells[i] = volume.contains(x, y, z) ? dataCellAt(field, x, y, z) : DataCell();
            occupied = occupied || !isEmptyCell(cells[i]);
        });
        if (occupied) volume.setBrick(bx * 8, by * 8, bz * 8, BrickRef<DataCell>(cells));
    });
}
