#include "paging/StoreSource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace paging {

namespace {

using store::AxisRole;
using store::DataType;

// The store's role of axis a (0 for x, 1 for y, 2 for z).
std::size_t roleOfAxis(int a) { return std::size_t(AxisRole::X) - std::size_t(a); }

Extent spaceExtent(const store::StoreLevel& level) {
    return {std::int64_t(level.shape[roleOfAxis(0)]), std::int64_t(level.shape[roleOfAxis(1)]),
            std::int64_t(level.shape[roleOfAxis(2)])};
}

ValueType sampleTypeOf(DataType type) {
    if (type == DataType::U8) return ValueType::U8;
    if (type == DataType::U16) return ValueType::U16;
    return ValueType::F32;
}

// The largest sample of a type as stored, which sampling sees as 1.
double unitOf(ValueType type) {
    switch (type) {
    case ValueType::U8: return 255.0;
    case ValueType::U16: return 65535.0;
    case ValueType::F32: break;
    }
    return 1.0;
}

// count stored values of type T as floats, NaN as low.
template <typename T>
void widenToFloats(const unsigned char* stored, std::size_t count, float low, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, stored + i * sizeof(T), sizeof(T));
        const float f = float(v);
        out[i] = std::isnan(f) ? low : f;
    }
}

}  // namespace

StoreSource::StoreSource(store::StoreReader reader, const StoreImageChoice& choice, int brickEdge)
    : reader_(std::move(reader)), choice_(choice), storedType_(reader_.description().type),
      type_(sampleTypeOf(storedType_)),
      layout_([&] {
          const std::vector<store::StoreLevel>& levels = reader_.description().levels;
          if (choice.firstLevel >= levels.size())
              throw std::invalid_argument(reader_.description().path + " has " + std::to_string(levels.size()) +
                                          " levels: no level " + std::to_string(choice.firstLevel));
          return BrickLayout(spaceExtent(levels[choice.firstLevel]), brickEdge);
      }()) {
    const store::StoreDescription& d = reader_.description();
    const store::StoreLevel& first = d.levels[choice.firstLevel];
    if (choice.timePoint >= first.shape[std::size_t(AxisRole::T)] ||
        choice.channel >= first.shape[std::size_t(AxisRole::C)])
        throw std::invalid_argument(d.path + " has no time point " + std::to_string(choice.timePoint) +
                                    " or channel " + std::to_string(choice.channel));
    for (int a = 0; a < 3; ++a) spacing_[std::size_t(a)] = first.scale[roleOfAxis(a)];
    for (int level = 0; level < layout_.levelCount(); ++level) {
        const Extent& wanted = layout_.levelExtent(level);
        LevelSource source{choice.firstLevel, false};
        for (std::size_t k = choice.firstLevel; k < d.levels.size(); ++k) {
            const Extent e = spaceExtent(d.levels[k]);
            if (e == wanted) {
                source = {k, true};
                break;
            }
            if (e[0] >= wanted[0] && e[1] >= wanted[1] && e[2] >= wanted[2]) source.storeLevel = k;
        }
        levels_.push_back(source);
    }
    if (choice.window) {
        const double unit = unitOf(type_);
        window_ = {float((*choice.window)[0] / unit), float((*choice.window)[1] / unit)};
    } else {
        window_ = defaultWindow();
    }
}

// u8 and u16 samples span their type; floats the values of the coarsest
// brick, a cheap read that sees the whole volume.
ValueRange StoreSource::defaultWindow() const {
    if (type_ != ValueType::F32) return {0.0f, 1.0f};
    std::vector<unsigned char> brick(brickBytes());
    read(layout_.coarsestBricks().front(), brick.data());
    const ValueRange range = rangeOfValues(type_, brick.data(), layout_.storedVoxels());
    return {range.low, range.high > range.low ? range.high : range.low + 1.0f};
}

BrickRanges StoreSource::ranges(const BrickKey&) const {
    const ValueRange whole = type_ == ValueType::F32 ? ValueRange{-FLT_MAX, FLT_MAX} : ValueRange{0.0f, 1.0f};
    return {whole, whole};
}

void StoreSource::read(const BrickKey& key, void* out) const {
    readBrickThroughBox(layout_, type_, key, [this](int level, const VoxelBox& box, void* to) { readBox(level, box, to); },
                        out);
}

void StoreSource::readBox(int level, const VoxelBox& box, void* out) const {
    const LevelSource& source = levels_[std::size_t(level)];
    if (source.exact)
        readExactBox(source.storeLevel, box, out);
    else
        readNearestBox(level, source.storeLevel, box, out);
}

void StoreSource::readStored(std::size_t storeLevel, const VoxelBox& box, std::vector<unsigned char>& stored) const {
    store::StoreBox storeBox;
    storeBox.offset[std::size_t(AxisRole::T)] = choice_.timePoint;
    storeBox.offset[std::size_t(AxisRole::C)] = choice_.channel;
    for (int a = 0; a < 3; ++a) {
        storeBox.offset[roleOfAxis(a)] = std::uint64_t(box.low[a]);
        storeBox.size[roleOfAxis(a)] = std::uint64_t(box.size(a));
    }
    stored.resize(std::size_t(box.voxels()) * store::dataTypeBytes(storedType_));
    reader_.read(storeLevel, storeBox, stored.data(), false);
}

void StoreSource::readExactBox(std::size_t storeLevel, const VoxelBox& box, void* out) const {
    std::vector<unsigned char> stored;
    readStored(storeLevel, box, stored);
    toSamples(stored.data(), std::size_t(box.voxels()), out);
}

// Each voxel of the box takes the store voxel its centre falls in, layer
// by layer of the store level: memory for one layer of the box's span.
void StoreSource::readNearestBox(int level, std::size_t storeLevel, const VoxelBox& box, void* out) const {
    const Extent stored = spaceExtent(reader_.description().levels[storeLevel]);
    const Extent& finest = layout_.extent();
    const double voxel = std::ldexp(1.0, level);
    std::array<std::vector<std::int64_t>, 3> nearest;
    for (int a = 0; a < 3; ++a)
        for (std::int64_t i = box.low[a]; i < box.high[a]; ++i) {
            const double at = (double(i) + 0.5) * voxel * double(stored[a]) / double(finest[a]);
            nearest[a].push_back(std::clamp<std::int64_t>(std::int64_t(at), 0, stored[a] - 1));
        }
    VoxelBox layer;
    for (int a = 0; a < 2; ++a) {
        layer.low[a] = nearest[a].front();
        layer.high[a] = nearest[a].back() + 1;
    }
    const std::size_t storedBytes = store::dataTypeBytes(storedType_);
    const std::size_t sampleBytes = bytesPerValue(type_);
    std::vector<unsigned char> values, picked(std::size_t(box.size(0)) * storedBytes);
    unsigned char* to = static_cast<unsigned char*>(out);
    for (std::int64_t z : nearest[2]) {
        layer.low[2] = z;
        layer.high[2] = z + 1;
        readStored(storeLevel, layer, values);
        for (std::int64_t y : nearest[1]) {
            const unsigned char* row = values.data() + std::size_t(y - layer.low[1]) * std::size_t(layer.size(0)) * storedBytes;
            for (std::size_t x = 0; x < nearest[0].size(); ++x)
                std::memcpy(&picked[x * storedBytes], row + std::size_t(nearest[0][x] - layer.low[0]) * storedBytes,
                            storedBytes);
            toSamples(picked.data(), nearest[0].size(), to);
            to += nearest[0].size() * sampleBytes;
        }
    }
}

void StoreSource::toSamples(const unsigned char* stored, std::size_t count, void* out) const {
    float* floats = static_cast<float*>(out);
    switch (storedType_) {
    case DataType::U8:
    case DataType::U16: std::memcpy(out, stored, count * store::dataTypeBytes(storedType_)); return;
    case DataType::F16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t bits;
            std::memcpy(&bits, stored + 2 * i, 2);
            const float f = store::halfToFloat(bits);
            floats[i] = std::isnan(f) ? window_.low : f;
        }
        return;
    default:
        store::withWritableType(storedType_, [&](auto value) {
            widenToFloats<decltype(value)>(stored, count, window_.low, floats);
        });
    }
}

}  // namespace paging
