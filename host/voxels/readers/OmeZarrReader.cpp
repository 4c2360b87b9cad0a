// OME-Zarr stores (NGFF 0.4 and 0.5) through the store library: one level,
// time point and channel of the image, read layer by layer from the chunks
// they touch, on any thread. Types the pipeline has no voxel type for are
// widened: 16-bit floats to f32, 64-bit integers to f64.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "store/StoreReplacement.h"
#include "voxels/SettledStore.h"
#include "voxels/VolumeFormats.h"

namespace {

using store::AxisRole;
using store::DataType;

// These constants index a level's shape and scale and the offset and size of a box. readRun also
// fills boxes by position, as time, channel, z, y, x, so that order and these values must stay in
// step.
constexpr std::size_t kT = static_cast<std::size_t>(AxisRole::T);
constexpr std::size_t kC = static_cast<std::size_t>(AxisRole::C);
constexpr std::size_t kZ = static_cast<std::size_t>(AxisRole::Z);
constexpr std::size_t kY = static_cast<std::size_t>(AxisRole::Y);
constexpr std::size_t kX = static_cast<std::size_t>(AxisRole::X);

// The voxel type a store's type is read as.
VoxelType voxelTypeOf(DataType type) {
    switch (type) {
        case DataType::U8: return VoxelType::U8;
        case DataType::I8: return VoxelType::I8;
        case DataType::U16: return VoxelType::U16;
        case DataType::I16: return VoxelType::I16;
        case DataType::U32: return VoxelType::U32;
        case DataType::I32: return VoxelType::I32;
        case DataType::F16:
        case DataType::F32: return VoxelType::F32;
        case DataType::U64:
        case DataType::I64:
        case DataType::F64: break;
    }
    // 64-bit integers share this return with F64. A double holds whole numbers exactly only up to
    // 2^53, so larger stored values are rounded.
    return VoxelType::F64;
}

// count stored values of type into voxels of voxelTypeOf(type).
void widen(DataType type, const unsigned char* from, std::size_t count, void* to) {
    // Values are copied out with memcpy because the source is a plain byte buffer, read without
    // assuming alignment for the stored type.
    if (type == DataType::F16) {
        float* out = static_cast<float*>(to);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t bits;
            std::memcpy(&bits, from + 2 * i, 2);
            out[i] = store::halfToFloat(bits);
        }
    } else if (type == DataType::U64 || type == DataType::I64) {
        double* out = static_cast<double*>(to);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, from + 8 * i, 8);
            // The same eight bytes are read by sign: all bits set gives -1 for I64 but about
            // 1.8e19 for U64.
            out[i] = type == DataType::U64 ? double(bits) : double(std::int64_t(bits));
        }
    } else {
        // Every type left here keeps its size and bits, so one copy serves.
        std::memcpy(to, from, count * store::dataTypeBytes(type));
    }
}

class OmeZarrReader : public VolumeReader {
public:
    OmeZarrReader(const VolumeRequest& request, const std::string& format)
        : path_(request.path), reader_(openSettledStore(request.path)) {
        const store::StoreDescription& store = reader_.description();
        // Levels count from 0: a store with 3 levels accepts 0, 1 and 2. This test must come
        // before the level is indexed below.
        if (request.level >= store.levels.size())
            throw std::runtime_error(path_ + " has " + std::to_string(store.levels.size()) + " levels: no level " +
                                     std::to_string(request.level));
        level_ = request.level;
        const store::StoreLevel& level = store.levels[level_];
        if (!store.hasAxis(AxisRole::Z))
            throw std::runtime_error(path_ + " holds a 2D image, not a volume: its axes have no z");
        // The store's sizes are 64-bit and describe() narrows them to 32 bits. Without this limit
        // an axis of 4294967296 would become 0.
        const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
        if (level.shape[kX] > limit || level.shape[kY] > limit || level.shape[kZ] > limit || level.shape[kT] > limit ||
            level.shape[kC] > limit)
            throw std::runtime_error(path_ + " is larger than brickvis converts along an axis");
        describe(format, store, level, request.channel.value_or(0));
    }

protected:
    // Fetches the whole layers the run touches, then converts only the run's voxels. With 100
    // voxels a layer, a run of 100 from voxel 250 touches layers 2 and 3, and copying starts 50
    // voxels into the buffer. The run must hold at least one voxel, since lastZ comes from its
    // last one.
    void readRun(const VoxelRun& run, void* voxels) override {
        const std::uint64_t layer = description_.layerVoxels();
        const std::uint64_t firstZ = run.first / layer, lastZ = (run.first + run.count - 1) / layer;
        store::StoreBox box;
        box.offset = {run.timePoint, run.channel, firstZ, 0, 0};
        box.size = {1, 1, lastZ - firstZ + 1, description_.height, description_.width};
        const DataType type = reader_.description().type;
        // The buffer is sized by the stored type, which can be narrower than the voxel type, as
        // with F16 read as F32. It is local, so calls on different threads do not share it.
        std::vector<unsigned char> stored(box.size[kZ] * layer * store::dataTypeBytes(type));
        reader_.read(level_, box, stored.data());
        const unsigned char* from = stored.data() + (run.first - firstZ * layer) * store::dataTypeBytes(type);
        widen(type, from, run.count, voxels);
    }

private:
    // The time points and channels are the store's, chosen from as from any
    // file's; the window is that of the channel asked for.
    void describe(const std::string& format, const store::StoreDescription& store, const store::StoreLevel& level,
                  std::size_t channel) {
        description_.format = format;
        // readRun changes no member of this class, which this promise to callers depends on.
        description_.access = VoxelAccess::Concurrent;
        description_.width = std::uint32_t(level.shape[kX]);
        description_.height = std::uint32_t(level.shape[kY]);
        description_.depth = std::uint32_t(level.shape[kZ]);
        description_.type = voxelTypeOf(store.type);
        description_.timePoints = std::uint32_t(level.shape[kT]);
        description_.channels = std::uint32_t(level.shape[kC]);
        description_.spacing = {float(level.scale[kX]), float(level.scale[kY]), float(level.scale[kZ])};
        // The description has one unit for all three spacings, so it is set only when x, y and z
        // agree; otherwise the description's default stays.
        if (store.unit(store::AxisRole::X) == store.unit(store::AxisRole::Y) &&
            store.unit(store::AxisRole::X) == store.unit(store::AxisRole::Z))
            description_.spacingUnit = lengthUnitSymbol(store.unit(store::AxisRole::X));
        if (const std::optional<Orientation> orientation = storeOrientation(store))
            description_.orientation = *orientation;
        // A window needs start below end. An empty or reversed one, or a channel the store lists
        // no details for, leaves the description's window as it was.
        if (channel < store.channels.size() && store.channels[channel].hasWindow &&
            store.channels[channel].start < store.channels[channel].end)
            description_.window = ValueWindow{store.channels[channel].start, store.channels[channel].end};
    }

    std::string path_;
    store::StoreReader reader_;
    std::size_t level_ = 0;
};

}  // namespace

// The directions are passed in x, y, z order, the order of the description's spacing. An empty
// result makes describe() keep the default orientation.
std::optional<Orientation> storeOrientation(const store::StoreDescription& store) {
    return orientationTowards({store.orientation(store::AxisRole::X), store.orientation(store::AxisRole::Y),
                               store.orientation(store::AxisRole::Z)});
}

store::StoreReader openSettledStore(const std::string& path) {
    // Settling must come before the StoreReader is built, so that the reader opens the path as
    // settling left it. Progress lines go to standard error, apart from normal output.
    store::settleStoreReplacements(path, [](const std::string& line) { std::cerr << line << std::endl; });
    return store::StoreReader(path);
}

std::unique_ptr<VolumeReader> openOmeZarrStore(const VolumeRequest& request, const VolumeFormat& format) {
    return std::make_unique<OmeZarrReader>(request, format.name);
}
