/*
 * Writes a volume as a store, either from a reader in its own voxel type or from a brick volume's
 * w values as f32. Both ways first describe the image, then shorten the chunks to fit it, then
 * pass the voxels on one chunk depth at a time, so memory holds a slab and not the volume. A
 * reader's store may instead be shared out among several processes, which then do the slab loop
 * themselves.
 */
#include "voxels/StoreExport.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "volume/Brick.h"
#include "voxels/StoreAcrossProcesses.h"

namespace {

using store::AxisRole;
using store::DataType;

store::DataType dataTypeOf(VoxelType type) {
    switch (type) {
        case VoxelType::U8: return DataType::U8;
        case VoxelType::I8: return DataType::I8;
        case VoxelType::U16: return DataType::U16;
        case VoxelType::I16: return DataType::I16;
        case VoxelType::U32: return DataType::U32;
        case VoxelType::I32: return DataType::I32;
        case VoxelType::F32: return DataType::F32;
        // F64 leaves the switch for the return below, which also ends the function for a value
        // outside the cases.
        case VoxelType::F64: break;
    }
    return DataType::F64;
}

// The name NGFF gives the unit of a symbol, "" for none.
std::string unitName(const std::string& symbol) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"m", "meter"}, {"cm", "centimeter"}, {"mm", "millimeter"}, {"\u00b5m", "micrometer"}, {"nm", "nanometer"}};
    for (const auto& [known, name] : kNames)
        if (symbol == known) return name;
    return "";
}

// A 3D image of width x height x depth voxels of type, laid out as out says.
store::StoreImage imageOf(std::uint32_t width, std::uint32_t height, std::uint32_t depth, DataType type,
                          const StoreExport& out) {
    store::StoreImage image;
    image.axes = "zyx";
    image.type = type;
    // Five lengths, slowest axis first, with two leading ones before z, y and x; the code below
    // therefore finds depth at index 2.
    image.shape = {1, 1, depth, height, width};
    image.scale = {1, 1, out.spacing.z, out.spacing.y, out.spacing.x};
    image.spaceUnit = unitName(out.spacingUnit);
    const std::array<std::string, 3> towards = out.orientation.directionNames();
    // The names come in x, y, z order and the image lists its axes as z, y, x, hence the reversal.
    image.spaceOrientation = {towards[2], towards[1], towards[0]};
    if (out.window) {
        store::ChannelWindow channel;
        channel.hasWindow = true;
        // The one window given serves both as the range shown and as its limits. Without a window
        // the channel list stays empty.
        channel.start = channel.min = out.window->low;
        channel.end = channel.max = out.window->high;
        image.channels.push_back(channel);
    }
    return image;
}

// The options with chunks no longer than the volume along each axis.
store::StoreOptions fittedOptions(const store::StoreImage& image, const StoreExport& out) {
    store::StoreOptions options = out.options;
    // Chunks run z, y, x, so chunk i belongs to shape 2 + i. A chunk of 64 over 20 layers becomes
    // 20.
    for (std::size_t i = 0; i < 3; ++i) options.chunks[i] = std::min(options.chunks[i], image.shape[2 + i]);
    return options;
}

// Runs write(writer, z, count) for each slab of one chunk's layers, then
// finishes the store; the writer's refusals become one-line failures.
template <typename WriteSlab>
void writeSlabs(const store::StoreImage& image, const StoreExport& out, const std::string& path, WriteSlab write) {
    try {
        const store::StoreOptions options = fittedOptions(image, out);
        store::StoreWriter writer(path, image, options);
        const std::uint64_t depth = image.shape[2], slab = options.chunks[0];
        // Depth 100 with chunks of 64 gives slabs (0, 64) and (64, 36). The slab must be the
        // fitted chunk depth, so that no chunk is split between two writes.
        for (std::uint64_t z = 0; z < depth; z += slab) write(writer, z, std::min(slab, depth - z));
        writer.finish();
    } catch (const std::invalid_argument& e) {
        // std::invalid_argument is not a std::runtime_error, so without this a caller catching the
        // latter would miss it. Other exceptions pass unchanged, and finish is then not reached.
        throw std::runtime_error("cannot write " + path + ": " + e.what());
    }
}

}  // namespace

// Returns true in the process that put the store in place: a process working alone, or the first
// of several.
bool writeStore(VolumeReader& reader, const StoreExport& out, const std::string& path) {
    const VolumeDescription& volume = reader.description();
    const store::StoreImage image = imageOf(volume.width, volume.height, volume.depth, dataTypeOf(volume.type), out);
    if (runsAcrossProcesses()) {
        try {
            return writeStoreAcrossProcesses(reader, image, fittedOptions(image, out), path);
        } catch (const std::invalid_argument& e) {
            // The shared path does not go through writeSlabs, so it needs the same translation of
            // refusals here.
            throw std::runtime_error("cannot write " + path + ": " + e.what());
        }
    }
    // Outlives the slabs so that its memory is reused; the resize fits it to a shorter last slab.
    std::vector<unsigned char> voxels;
    writeSlabs(image, out, path, [&](store::StoreWriter& writer, std::uint64_t z, std::uint64_t count) {
        voxels.resize(count * volume.layerBytes());
        reader.readLayers(std::uint32_t(z), std::uint32_t(count), voxels.data());
        writer.write(0, 0, z, count, voxels.data());
    });
    return true;
}

void writeStore(const Volume<DataCell>& volume, const StoreExport& out, const std::string& path) {
    const std::uint32_t width = volume.width(), height = volume.height();
    const store::StoreImage image = imageOf(width, height, volume.depth(), DataType::F32, out);
    std::vector<float> w;
    writeSlabs(image, out, path, [&](store::StoreWriter& writer, std::uint64_t z0, std::uint64_t count) {
        // Zeroed for each slab, because persistent bricks are skipped below and would otherwise
        // keep the previous slab's values. The 64-bit count comes first, so the product is not cut
        // to 32 bits.
        w.assign(count * width * height, 0.0f);
        float* next = w.data();
        for (std::uint32_t z = std::uint32_t(z0); z < z0 + count; ++z)
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x, ++next) {
                    // next moves on with x even where nothing is stored, which keeps the buffer in
                    // x, y, z order with x fastest. In bricks of 8, x = 19 is cell 3.
                    const Brick<DataCell>& brick = *volume.brickAt(x, y, z);
                    if (!brick.persistent) *next = brick.cells[brickvis::brickCellIndex(x % 8, y % 8, z % 8)].w;
                }
        writer.write(0, 0, z0, count, w.data());
    });
}
