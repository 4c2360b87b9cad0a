/*
 * Turns the chunks of one time point and channel into padded bricks, and bounds each brick's
 * values from the ranges recorded per chunk. Construction runs in a fixed order: each brick level
 * is matched to a store level, the window is settled, then the chunk ranges are converted, which
 * for floats needs the window's low end. A read goes from readPadded through readBox, which either
 * copies a store level of equal extent or picks nearest voxels; both ways end in toSamples. The
 * bounds come from a map per store level and, for everything beneath a brick, from a pyramid over
 * the first level's chunks.
 */
#include "paging/StoreSource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "store/ChunkRanges.h"
#include "store/StoreError.h"

namespace paging {

namespace {

using store::AxisRole;
using store::DataType;

// The store's role of axis a (0 for x, 1 for y, 2 for z).
std::size_t roleOfAxis(int a) { return std::size_t(AxisRole::X) - std::size_t(a); }

// The shape is indexed by role, with z, y and x following one another, while an Extent runs x, y,
// z; roleOfAxis does the reversal.
Extent spaceExtent(const store::StoreLevel& level) {
    return {std::int64_t(level.shape[roleOfAxis(0)]), std::int64_t(level.shape[roleOfAxis(1)]),
            std::int64_t(level.shape[roleOfAxis(2)])};
}

// u8 and u16 keep their width, since toSamples copies their bytes untouched. Everything else
// becomes f32, so an integer above 2^24 may be rounded.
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
        // Copied bytewise, since reading a T through a cast of the byte pointer would break the
        // aliasing rules.
        std::memcpy(&v, stored + i * sizeof(T), sizeof(T));
        const float f = float(v);
        // NaN compares false with everything and would slip past any bounds. inSamples adds the
        // same low end to float ranges, so the replacement stays within them.
        out[i] = std::isnan(f) ? low : f;
    }
}

Extent chunkExtent(const store::StoreLevel& level) {
    return {std::int64_t(level.chunks[roleOfAxis(0)]), std::int64_t(level.chunks[roleOfAxis(1)]),
            std::int64_t(level.chunks[roleOfAxis(2)])};
}

// Rounded up, so that a partial chunk at the end of an axis counts: 100 voxels in chunks of 32
// give (100 + 31) / 32 = 4.
Extent chunkGrid(const store::StoreLevel& level) {
    const Extent e = spaceExtent(level), c = chunkExtent(level);
    return {(e[0] + c[0] - 1) / c[0], (e[1] + c[1] - 1) / c[1], (e[2] + c[2] - 1) / c[2]};
}

// x runs fastest: in a grid of 4 x 3 x 2, chunk (1, 2, 1) has index 1 + 4 * (2 + 3 * 1) = 21.
std::uint64_t chunkIndex(const Extent& grid, std::int64_t x, std::int64_t y, std::int64_t z) {
    return std::uint64_t(x + grid[0] * (y + grid[1] * z));
}

// The most chunks of the first level whose ranges are gathered into a
// pyramid (a few tens of megabytes).
constexpr std::int64_t kMostPyramidChunks = std::int64_t(1) << 22;

}  // namespace

// The ranges of the first level's chunks and, level above level, of each
// 2 x 2 x 2 of them: the bounds of any box of chunks from at most eight.
class StoreSource::RangePyramid {
public:
    // Halves the grid, rounding up, until one cell is left: 5 x 3 x 1 is followed by 3 x 2 x 1, 2
    // x 1 x 1 and 1 x 1 x 1. cells must hold one range for each chunk of the grid, in chunkIndex
    // order.
    RangePyramid(const Extent& grid, std::vector<ValueRange> cells) {
        grids_.push_back(grid);
        levels_.push_back(std::move(cells));
        while (grids_.back()[0] > 1 || grids_.back()[1] > 1 || grids_.back()[2] > 1) {
            const Extent& fine = grids_.back();
            const Extent coarse{(fine[0] + 1) / 2, (fine[1] + 1) / 2, (fine[2] + 1) / 2};
            // An inverted range holds no value, so the first include sets both of its ends.
            std::vector<ValueRange> merged(std::size_t(coarse[0] * coarse[1] * coarse[2]),
                                           ValueRange{FLT_MAX, -FLT_MAX});
            const std::vector<ValueRange>& below = levels_.back();
            for (std::int64_t z = 0; z < fine[2]; ++z)
                for (std::int64_t y = 0; y < fine[1]; ++y)
                    for (std::int64_t x = 0; x < fine[0]; ++x)
                        merged[chunkIndex(coarse, x / 2, y / 2, z / 2)].include(below[chunkIndex(fine, x, y, z)]);
            // fine and below refer into these two vectors, which may reallocate as they grow, so
            // neither may be used once its vector has been pushed to.
            grids_.push_back(coarse);
            levels_.push_back(std::move(merged));
        }
    }

    // The bounds of the chunks [low, high] of the first level, corners included.
    ValueRange over(const Extent& low, const Extent& high) const {
        // Climbs until the box spans at most two cells along each axis. Chunks 3 to 9 are cells 1
        // to 4 at m = 1, 0 to 2 at m = 2 and 0 to 1 at m = 3, where the climb stops. Cells there
        // may reach past the box, which can widen the bounds but not narrow them.
        std::size_t m = 0;
        const auto spans = [&](int a) { return (high[a] >> m) - (low[a] >> m) > 1; };
        while (m + 1 < levels_.size() && (spans(0) || spans(1) || spans(2))) ++m;
        ValueRange range{FLT_MAX, -FLT_MAX};
        for (std::int64_t z = low[2] >> m; z <= high[2] >> m; ++z)
            for (std::int64_t y = low[1] >> m; y <= high[1] >> m; ++y)
                for (std::int64_t x = low[0] >> m; x <= high[0] >> m; ++x)
                    range.include(levels_[m][chunkIndex(grids_[m], x, y, z)]);
        return range;
    }

private:
    // grids_[m] is the size of levels_[m]; m = 0 is the chunks themselves, and cell x at m begins
    // at chunk x << m.
    std::vector<Extent> grids_;
    std::vector<std::vector<ValueRange>> levels_;
};

// The initialisers read reader_, as the parameter has been moved from, and rely on the members'
// declaration order: reader_, storedType_, type_, then layout_.
StoreSource::StoreSource(store::StoreReader reader, const StoreImageChoice& choice, int brickEdge)
    : reader_(std::move(reader)), choice_(choice), storedType_(reader_.description().type),
      type_(sampleTypeOf(storedType_)),
      layout_([&] {
          const std::vector<store::StoreLevel>& levels = reader_.description().levels;
          // Checked here and not in the body, because building the layout already indexes the
          // levels.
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
        // An equal extent ends the search; failing that, the last store level at least as fine
        // along every axis stays. With cubic store levels 100, 40 and 10 wide, a brick level 50
        // wide reads from 100 and one 25 wide from 40.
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
    // A given window is in stored values and is scaled to samples here: 51 to 204 in u8 becomes
    // 0.2 to 0.8. Floats keep theirs, their unit being 1.
    if (choice.window) {
        const double unit = unitOf(type_);
        window_ = {float((*choice.window)[0] / unit), float((*choice.window)[1] / unit)};
    } else {
        // For floats this reads a brick, so levels_ must be filled by now.
        window_ = defaultWindow();
    }
    readChunkRanges();
}

// Defined where RangePyramid is complete, since unique_ptr needs the whole type to delete it.
StoreSource::~StoreSource() = default;

std::string StoreSource::spacingUnit() const {
    const store::StoreDescription& d = reader_.description();
    const std::string x = d.unit(store::AxisRole::X);
    return x == d.unit(store::AxisRole::Y) && x == d.unit(store::AxisRole::Z) ? x : "";
}

ValueRange StoreSource::wholeRange() const {
    return type_ == ValueType::F32 ? ValueRange{-FLT_MAX, FLT_MAX} : ValueRange{0.0f, 1.0f};
}

// A range of stored values in samples; with floats, the window's low end
// too, which NaN reads as.
ValueRange StoreSource::inSamples(double low, double high) const {
    const double unit = unitOf(type_);
    ValueRange range{float(low / unit), float(high / unit)};
    if (type_ == ValueType::F32) range.include({window_.low, window_.low});
    return range;
}

// Describes a level in the store's z, y, x order, the reverse of an Extent. fileChunks is the
// number of chunks in a file along each axis: files of 256 voxels with chunks of 64 give 4.
store::RangedLevel StoreSource::rangedLevel(std::size_t storeLevel) const {
    const store::StoreLevel& level = reader_.description().levels[storeLevel];
    const Extent grid = chunkGrid(level);
    store::RangedLevel ranged;
    ranged.imageFolder = reader_.description().path;
    ranged.levelPath = level.path;
    ranged.chunkGrid = {std::uint64_t(grid[2]), std::uint64_t(grid[1]), std::uint64_t(grid[0])};
    for (int a = 2; a >= 0; --a)
        ranged.fileChunks.push_back(level.files[roleOfAxis(a)] / level.chunks[roleOfAxis(a)]);
    const std::uint64_t perT = level.files[std::size_t(AxisRole::T)], perC = level.files[std::size_t(AxisRole::C)];
    // t and c are divided down to the file that holds them (with 10 time points to a file, t = 23
    // is in file 2), while z, y and x pass through unchanged. The lambda captures this, so the
    // result must not outlive the source.
    ranged.filePath = [this, storeLevel, perT, perC](std::uint64_t t, std::uint64_t c, std::uint64_t z, std::uint64_t y,
                                                     std::uint64_t x) {
        return reader_.filePath(storeLevel, {t / perT, c / perC, z, y, x});
    };
    return ranged;
}

// Ranges files that are damaged are left out, and so are those of a band
// whose chunk files were rewritten since: the bounds are then the type's,
// wide but never wrong.
void StoreSource::readChunkRanges() {
    const store::StoreDescription& d = reader_.description();
    // One map for each store level, so that a store level's number indexes it directly; those
    // before firstLevel stay empty.
    chunkRanges_.resize(d.levels.size());
    try {
        for (std::size_t k = choice_.firstLevel; k < d.levels.size(); ++k) {
            const Extent grid = chunkGrid(d.levels[k]);
            for (const store::ChunkRange& r :
                 store::readChunkRanges(rangedLevel(k), choice_.timePoint, choice_.channel))
                chunkRanges_[k][chunkIndex(grid, std::int64_t(r.x), std::int64_t(r.y), std::int64_t(r.z))] =
                    inSamples(r.low, r.high);
        }
    } catch (const store::StoreError&) {
        // An error at one level also drops the levels already gathered, so no partly filled map is
        // kept; beneath_ stays null.
        chunkRanges_.assign(d.levels.size(), {});
        return;
    }
    const auto& finest = chunkRanges_[choice_.firstLevel];
    const Extent grid = chunkGrid(d.levels[choice_.firstLevel]);
    // Without the pyramid, ranges takes the type's whole range for what lies beneath. A grid of
    // 256 x 128 x 128 is exactly 2^22 chunks and still gets one.
    if (finest.empty() || grid[0] * grid[1] * grid[2] > kMostPyramidChunks) return;
    // A chunk with no recorded range keeps the whole range of the type, so a gap widens the cells
    // above it instead of passing for empty.
    std::vector<ValueRange> cells(std::size_t(grid[0] * grid[1] * grid[2]), wholeRange());
    for (const auto& [index, range] : finest) cells[std::size_t(index)] = range;
    beneath_ = std::make_unique<const RangePyramid>(grid, std::move(cells));
}

std::optional<ValueRange> StoreSource::boxRange(std::size_t storeLevel, const VoxelBox& box) const {
    const store::StoreLevel& level = reader_.description().levels[storeLevel];
    const Extent grid = chunkGrid(level), chunk = chunkExtent(level);
    const auto& known = chunkRanges_[storeLevel];
    if (known.empty()) return std::nullopt;
    ValueRange range{FLT_MAX, -FLT_MAX};
    // high is exclusive, hence the - 1: with chunks of 64, a box from 60 to 128 touches chunks 0
    // and 1 but not 2.
    for (std::int64_t z = box.low[2] / chunk[2]; z <= (box.high[2] - 1) / chunk[2]; ++z)
        for (std::int64_t y = box.low[1] / chunk[1]; y <= (box.high[1] - 1) / chunk[1]; ++y)
            for (std::int64_t x = box.low[0] / chunk[0]; x <= (box.high[0] - 1) / chunk[0]; ++x) {
                const auto found = known.find(chunkIndex(grid, x, y, z));
                // One unknown chunk makes the whole box unknown, since merging only the others
                // could leave out values the box holds.
                if (found == known.end()) return std::nullopt;
                range.include(found->second);
            }
    return range;
}

// u8 and u16 samples span their type; floats the values of the coarsest
// brick, a cheap read that sees the whole volume.
ValueRange StoreSource::defaultWindow() const {
    if (type_ != ValueType::F32) return {0.0f, 1.0f};
    std::vector<unsigned char> brick(brickBytes());
    read(layout_.coarsestBricks().front(), brick.data());
    const ValueRange range = rangeOfValues(type_, brick.data(), layout_.storedVoxels());
    // Keeps the window from having no width when the brick holds a single value: 3 to 3 becomes 3
    // to 4.
    return {range.low, range.high > range.low ? range.high : range.low + 1.0f};
}

// Beneath a brick: the first level's chunks under its stored voxels and
// one more of its voxels each side, which holds every store voxel its
// nearest reads can take.
BrickRanges StoreSource::ranges(const BrickKey& key) const {
    const VoxelBox stored = layout_.storedBoxWithin(key);
    ValueRange below = wholeRange();
    if (beneath_) {
        const Extent chunk = chunkExtent(reader_.description().levels[choice_.firstLevel]);
        // A voxel of this brick level is this many first-level voxels wide, which takes the box to
        // the scale of the pyramid's chunks.
        const std::int64_t voxel = std::int64_t(1) << key.level;
        Extent low, high;
        for (int a = 0; a < 3; ++a) {
            // The margin is clamped to the volume before dividing by the chunk size. At level 2,
            // with a stored box from 8 to 40, chunks of 64 and an extent of 150, low is 7 * 4 / 64
            // = 0 and high is (min(164, 150) - 1) / 64 = 2.
            low[a] = std::max<std::int64_t>((stored.low[a] - 1) * voxel, 0) / chunk[a];
            high[a] = (std::min((stored.high[a] + 1) * voxel, layout_.extent()[a]) - 1) / chunk[a];
        }
        below = beneath_->over(low, high);
    }
    const LevelSource& source = levels_[std::size_t(key.level)];
    // The box is in voxels of the brick level, so it can index a store level's chunks only where
    // the extents match. Otherwise, or when a chunk is unknown, the bounds beneath stand in.
    const std::optional<ValueRange> own = source.exact ? boxRange(source.storeLevel, stored) : std::nullopt;
    return {own.value_or(below), below};
}

void StoreSource::readPadded(const BrickKey& key, int apron, void* out) const {
    readBrickThroughBox(layout_, type_, key, apron, [this](int level, const VoxelBox& box, void* to) { readBox(level, box, to); },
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
    // Sized by the stored type, not the sample type: a 64-bit voxel takes 8 bytes here and 4 after
    // toSamples. readNearestBox passes the same vector for every layer, so its memory is reused.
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
            // The voxel's centre in first-level voxels, scaled to the store level. At level 1,
            // voxel 3 of an axis of 100 over a store level of 60 lies at 3.5 * 2 * 60 / 100 = 4.2,
            // so it takes store voxel 4.
            const double at = (double(i) + 0.5) * voxel * double(stored[a]) / double(finest[a]);
            // A centre can fall on the far edge: over an axis of 5, voxel 2 of level 1 lies at 2.5
            // * 2 = 5, and the clamp brings it back to the last store voxel, 4.
            nearest[a].push_back(std::clamp<std::int64_t>(std::int64_t(at), 0, stored[a] - 1));
        }
    VoxelBox layer;
    for (int a = 0; a < 2; ++a) {
        // The positions never decrease along an axis, so the first and last bound the layer. The
        // box must not be empty, or front and back would have nothing to return.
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
            // values begins at the layer's low corner, so store positions are taken relative to
            // it: with layer.low[1] at 40, y = 43 is row 3.
            const unsigned char* row = values.data() + std::size_t(y - layer.low[1]) * std::size_t(layer.size(0)) * storedBytes;
            for (std::size_t x = 0; x < nearest[0].size(); ++x)
                std::memcpy(&picked[x * storedBytes], row + std::size_t(nearest[0][x] - layer.low[0]) * storedBytes,
                            storedBytes);
            toSamples(picked.data(), nearest[0].size(), to);
            // Steps in sample bytes, which may differ from the stored ones: a row of 32 f16 voxels
            // is 64 bytes stored and 128 as f32.
            to += nearest[0].size() * sampleBytes;
        }
    }
}

void StoreSource::toSamples(const unsigned char* stored, std::size_t count, void* out) const {
    float* floats = static_cast<float*>(out);
    switch (storedType_) {
    case DataType::U8:
    // Copied without scaling, although the ranges and the window are given on the scale where the
    // type's largest value is 1.
    case DataType::U16: std::memcpy(out, stored, count * store::dataTypeBytes(storedType_)); return;
    // Halves arrive as 16-bit patterns; widened as plain integers they would give the number of
    // the pattern, not its value.
    case DataType::F16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t bits;
            std::memcpy(&bits, stored + 2 * i, 2);
            const float f = store::halfToFloat(bits);
            floats[i] = std::isnan(f) ? window_.low : f;
        }
        return;
    default:
        // value serves only to carry the C++ type to widenToFloats; what it holds is not used.
        store::withWritableType(storedType_, [&](auto value) {
            widenToFloats<decltype(value)>(stored, count, window_.low, floats);
        });
    }
}

}  // namespace paging
