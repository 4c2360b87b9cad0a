// A volume format's reader on arbitrary bytes, the format chosen by the
// build (FUZZED_FORMAT, as the format table names it, and FUZZED_FILE, the
// name the bytes are written under): it must open the file or refuse it with
// a std::runtime_error (or an out-of-memory exception for sizes beyond the
// room), and then deliver every voxel of every time point and channel or
// refuse the same way, never crash, hang or read out of bounds. A folder
// format gets the bytes as two slices. With FUZZED_STRUCTURE only brickvis's
// check of the file's structure runs, not the library behind it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/ImageDataCheck.h"

namespace {

// Room for a reader's own memory.
constexpr std::uint64_t kReaderRoomBytes = std::uint64_t(16) << 20;

const VolumeFormat& fuzzedFormat() {
    for (const VolumeFormat& format : volumeFormats())
        if (std::string(format.name) == FUZZED_FORMAT) return format;
    std::abort();
}

// Where the bytes go: the file, or two slices of a folder.
std::string writeInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = scratchFolder().file(FUZZED_FILE);
    if (fuzzedFormat().recognition != Recognition::Folder) {
        writeFile(path, bytes);
        return path;
    }
    std::filesystem::create_directories(path);
    for (const char* slice : {"/slice0" FUZZED_SLICE, "/slice1" FUZZED_SLICE}) writeFile(path + slice, bytes);
    return path;
}

#ifndef FUZZED_STRUCTURE
// Voxels beyond this are not read.
constexpr std::uint64_t kMostReadBytes = std::uint64_t(4) << 20;

void readEveryVoxel(VolumeReader& reader) {
    const VolumeDescription& d = reader.description();
    const std::uint64_t layer = d.layerBytes();
    if (layer == 0 || layer > kMostReadBytes || std::uint64_t(d.depth) * d.timePoints * d.channels > kMostReadBytes / layer)
        return;
    std::vector<unsigned char> voxels(static_cast<std::size_t>(layer * d.depth));
    for (std::uint32_t t = 0; t < d.timePoints; ++t)
        for (std::uint32_t c = 0; c < d.channels; ++c) reader.read({0, d.voxels(), t, c}, voxels.data());
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeInput(data, size);
    limitResidentSizeToRoom(kReaderRoomBytes);
    try {
#if defined(FUZZED_STRUCTURE)
        checkImageDataStructure(CheckedFile(path, "fuzzed file"));
#elif defined(FUZZED_CONTAINED)
        readEveryVoxel(*openVolume(VolumeRequest(path)));
#else
        const VolumeFormat& format = fuzzedFormat();
        const std::unique_ptr<VolumeReader> reader = format.open(VolumeRequest(path), format);
        readEveryVoxel(*reader);
#endif
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
