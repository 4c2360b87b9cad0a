#include "paging/SyntheticSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace paging {

namespace {

// The field, in level-0 voxel units: a background, two octaves of value
// noise, and features of compact support (1 - d^2 / r^2)^3 in cells.
constexpr double kBackground = 0.1;
struct Octave {
    double wavelength;
    double amplitude;
    std::uint64_t salt;
};
constexpr Octave kOctaves[] = {{5.0, 0.035, 11}, {13.0, 0.035, 12}};

constexpr double kFinestCell = 32.0;
constexpr std::int64_t kScaleStep = 4;  // cells along each axis of a scale in one cell of the next (cellSize)
constexpr double kTopOccupancy = 0.75;  // the chance that a cell of the coarsest scale holds features
constexpr double kChildOccupancy = 0.6;  // the chance that a cell inside one that holds features does too
constexpr double kBlobChance = 0.6;
constexpr double kFilamentChance = 0.8;
constexpr double kLargestRadius = 0.22;  // of the cell, for blobs and filaments alike
// A level keeps the features of cells at least this many of its voxels wide.
constexpr double kKeptCellVoxels = 4.0;
// The cells a bound may look at before it takes the finer scales to be anywhere.
constexpr std::size_t kBoundCells = 512;
// Seven forward neighbours a filament may run to.
constexpr int kForward[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

constexpr std::uint64_t kOccupancySalt = 1;
constexpr std::uint64_t kFeatureSalt = 2;

using Cell = std::array<std::int64_t, 3>;
using Point = std::array<double, 3>;

// splitmix64's finaliser.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

// Coordinates below 2^21 along each axis at each scale (cells of 32 voxels
// and lattice points of 5: 10^7 voxels) never collide.
std::uint64_t hashOf(std::uint64_t seed, std::uint64_t salt, int scale, const Cell& c) {
    const std::uint64_t packed = std::uint64_t(c[0]) ^ std::uint64_t(c[1]) << 21 ^ std::uint64_t(c[2]) << 42;
    return mix(mix(seed ^ (salt << 56) ^ std::uint64_t(scale) << 48) ^ mix(packed));
}

double unitOf(std::uint64_t h) { return double(h >> 11) * 0x1p-53; }

// Numbers in [0, 1) drawn one after another from a cell's hash.
struct Draws {
    std::uint64_t state;
    double next() { return unitOf(mix(state += 0x9e3779b97f4a7c15ull)); }
};

double voxelSize(int level) { return double(std::int64_t(1) << level); }

// A feature's squared radius and peak at a level whose voxels are v wide:
// widened by the voxel, keeping a blob's mass and a filament's mass per length.
struct Footprint {
    double radius2;
    double peak;
};

struct Feature {
    bool filament = false;
    Point from{}, to{};  // a blob's centre is both
    double radius = 0.0;
    double amplitude = 0.0;

    Footprint at(int level) const {
        const double v = voxelSize(level);
        const double radius2 = radius * radius + (v * v - 1.0) / 4.0;
        const double narrowing = radius * radius / radius2;
        return {radius2, amplitude * (filament ? narrowing : narrowing * std::sqrt(narrowing))};
    }
    bool meets(const Point& low, const Point& high, double reach) const {
        for (int a = 0; a < 3; ++a)
            if (std::min(from[a], to[a]) - reach > high[a] || std::max(from[a], to[a]) + reach < low[a]) return false;
        return true;
    }
    double distance2(const Point& p) const {
        Point d{}, along{};
        double t = 0.0, length2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            along[a] = to[a] - from[a];
            t += (p[a] - from[a]) * along[a];
            length2 += along[a] * along[a];
        }
        t = length2 > 0.0 ? std::clamp(t / length2, 0.0, 1.0) : 0.0;
        double sum = 0.0;
        for (int a = 0; a < 3; ++a) {
            d[a] = p[a] - (from[a] + t * along[a]);
            sum += d[a] * d[a];
        }
        return sum;
    }
};

// What a look at the features near a region found, scale by scale from
// the coarsest: every feature of the scales it looked at, with its scale;
// the scales from unseen down were too many cells to look at (-1 when it
// saw every scale it was asked for).
struct Scan {
    std::vector<std::pair<int, Feature>> features;
    int unseen = -1;

    // Whether it saw every scale from finest up.
    bool sawDownTo(int finest) const { return unseen < finest; }
};

// Cells of one scale, [low, high] along each axis.
struct CellRange {
    Cell low{}, high{};

    bool empty() const { return low[0] > high[0] || low[1] > high[1] || low[2] > high[2]; }
    bool contains(const Cell& c) const {
        for (int a = 0; a < 3; ++a)
            if (c[a] < low[a] || c[a] > high[a]) return false;
        return true;
    }
    void include(const CellRange& other) {
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], other.low[a]);
            high[a] = std::max(high[a], other.high[a]);
        }
    }
    CellRange parents() const {
        CellRange p;
        for (int a = 0; a < 3; ++a) {
            p.low[a] = low[a] / kScaleStep;  // cell coordinates are never negative here
            p.high[a] = high[a] / kScaleStep;
        }
        return p;
    }
};

float quantised(double value, ValueType type) {
    const double clamped = std::clamp(value, 0.0, 1.0);
    switch (type) {
    case ValueType::U8: return float(std::lround(clamped * 255.0));
    case ValueType::U16: return float(std::lround(clamped * 65535.0));
    case ValueType::F32: return float(clamped);
    }
    return 0.0f;
}

float sampleUnits(float stored, ValueType type) {
    switch (type) {
    case ValueType::U8: return stored / 255.0f;
    case ValueType::U16: return stored / 65535.0f;
    case ValueType::F32: return stored;
    }
    return 0.0f;
}

// The bounds of field values between low and high, as the type stores them;
// a little wider first, for the rounding of sums taken in another order.
ValueRange storedRange(double low, double high, ValueType type) {
    constexpr double kSlack = 1e-6;
    return {sampleUnits(quantised(low - kSlack, type), type), sampleUnits(quantised(high + kSlack, type), type)};
}

double noiseAmplitude(int level) {
    double sum = 0.0;
    for (const Octave& octave : kOctaves)
        if (octave.wavelength >= 2.0 * voxelSize(level)) sum += octave.amplitude;
    return sum;
}

}  // namespace

class SyntheticSource::Field {
public:
    Field(std::int64_t edge, std::uint64_t seed) : edge_(edge), seed_(seed) {
        while (cellSize(coarsestScale_ + 1) <= double(edge)) ++coarsestScale_;
    }

    // The finest scale a level keeps.
    int finestScaleAt(int level) const {
        int scale = 0;
        while (scale < coarsestScale_ && cellSize(scale) < kKeptCellVoxels * voxelSize(level)) ++scale;
        return scale;
    }

    // The features of scales finest and coarser whose support at a level
    // meets the region between low and high, found from the coarsest scale
    // down through the cells that can hold features; a scale that would
    // take more than cellBudget cells ends the look.
    Scan scan(const Point& low, const Point& high, int level, int finest, std::size_t cellBudget) const {
        const std::vector<CellRange> ranges = rangesToLookAt(low, high, level, finest);
        Scan found;
        std::vector<Cell> populated{{0, 0, 0}};  // the one cell above the coarsest scale
        for (int scale = coarsestScale_; scale >= finest; --scale) {
            const CellRange& range = ranges[std::size_t(scale - finest)];
            if (!populatedBelow(scale, range, populated, cellBudget)) {
                found.unseen = scale;
                return found;
            }
            const CellRange near = cellsNear(scale, low, high, reachAt(scale, level));
            for (const Cell& c : populated)
                if (near.contains(c)) addFeaturesOf(scale, c, populated, low, high, level, found.features);
        }
        return found;
    }

    // Background and noise at the centres of a box's voxels at a level.
    void fillNoise(int level, const VoxelBox& box, std::vector<float>& values) const {
        values.assign(std::size_t(box.voxels()), float(kBackground));
        for (const Octave& octave : kOctaves)
            if (octave.wavelength >= 2.0 * voxelSize(level)) addOctave(octave, level, box, values);
    }

    // Adds the features near a box of a level to its values.
    void addFeatures(int level, const VoxelBox& box, std::vector<float>& values) const {
        const double v = voxelSize(level);
        const Point low{box.low[0] * v, box.low[1] * v, box.low[2] * v};
        const Point high{box.high[0] * v, box.high[1] * v, box.high[2] * v};
        const Scan near = scan(low, high, level, finestScaleAt(level), std::numeric_limits<std::size_t>::max());
        for (const auto& [scale, feature] : near.features) addFeature(feature, level, box, values);
    }

private:
    // Only exact arithmetic and square roots here and below (no pow or exp,
    // whose last bits may differ between processors' code paths), so that
    // every machine makes the same bytes.
    static double cellSize(int scale) { return kFinestCell * double(std::int64_t(1) << 2 * scale); }
    std::int64_t cellsAlong(int scale) const { return std::int64_t(std::ceil(double(edge_) / cellSize(scale))); }

    // The cells whose features can reach the region: anchors lie in the
    // middle 0.2 .. 0.8 of a cell, and a filament runs to a forward neighbour's.
    CellRange cellsNear(int scale, const Point& low, const Point& high, double reach) const {
        const double size = cellSize(scale);
        CellRange range;
        for (int a = 0; a < 3; ++a) {
            range.low[a] = std::max<std::int64_t>(0, std::int64_t(std::ceil((low[a] - reach) / size - 1.8)));
            range.high[a] = std::min(cellsAlong(scale) - 1, std::int64_t(std::floor((high[a] + reach) / size - 0.2)));
        }
        return range;
    }

    bool occupied(int scale, const Cell& c) const {
        const double chance = scale == coarsestScale_ ? kTopOccupancy : kChildOccupancy;
        return unitOf(hashOf(seed_, kOccupancySalt, scale, c)) < chance;
    }

    static double reachAt(int scale, int level) {
        const double largest = kLargestRadius * cellSize(scale);
        return std::sqrt(largest * largest + (voxelSize(level) * voxelSize(level) - 1.0) / 4.0);
    }

    // Per scale from finest up, the cells to test: those whose features can
    // reach the region and the forward neighbours their filaments run to,
    // and the cells around the cells to test at the scale below.
    std::vector<CellRange> rangesToLookAt(const Point& low, const Point& high, int level, int finest) const {
        std::vector<CellRange> ranges;
        for (int scale = finest; scale <= coarsestScale_; ++scale) {
            CellRange range = cellsNear(scale, low, high, reachAt(scale, level));
            for (std::int64_t& h : range.high) ++h;
            if (scale > finest && !ranges.back().empty()) range.include(ranges.back().parents());
            ranges.push_back(range);
        }
        return ranges;
    }

    // Replaces the populated cells of the scale above with those of this
    // scale in range: the cells inside them that are occupied too, sorted.
    // False when that takes more than budget cells.
    bool populatedBelow(int scale, const CellRange& range, std::vector<Cell>& populated, std::size_t budget) const {
        std::vector<Cell> below;
        for (const Cell& parent : populated) {
            CellRange inside;
            const std::int64_t span = scale == coarsestScale_ ? cellsAlong(scale) : kScaleStep;
            for (int a = 0; a < 3; ++a) {
                inside.low[a] = std::max({range.low[a], parent[a] * span, std::int64_t(0)});
                inside.high[a] = std::min({range.high[a], parent[a] * span + span - 1, cellsAlong(scale) - 1});
            }
            if (inside.empty()) continue;
            const std::size_t count = std::size_t((inside.high[0] - inside.low[0] + 1) *
                                                  (inside.high[1] - inside.low[1] + 1) *
                                                  (inside.high[2] - inside.low[2] + 1));
            if (count > budget) return false;
            budget -= count;
            Cell c;
            for (c[2] = inside.low[2]; c[2] <= inside.high[2]; ++c[2])
                for (c[1] = inside.low[1]; c[1] <= inside.high[1]; ++c[1])
                    for (c[0] = inside.low[0]; c[0] <= inside.high[0]; ++c[0])
                        if (occupied(scale, c)) below.push_back(c);
        }
        std::sort(below.begin(), below.end());
        populated.swap(below);
        return true;
    }

    Point anchorOf(int scale, const Cell& c) const {
        Draws draws{hashOf(seed_, kFeatureSalt, scale, c)};
        Point p;
        for (int a = 0; a < 3; ++a) p[a] = (double(c[a]) + 0.2 + 0.6 * draws.next()) * cellSize(scale);
        return p;
    }

    // A populated cell's blob and filament; every draw is taken whether or
    // not the feature is there, so that each draw means one thing.
    void addFeaturesOf(int scale, const Cell& c, const std::vector<Cell>& populated, const Point& low,
                       const Point& high, int level, std::vector<std::pair<int, Feature>>& features) const {
        const double size = cellSize(scale);
        Draws draws{hashOf(seed_, kFeatureSalt, scale, c)};
        for (int a = 0; a < 3; ++a) draws.next();  // the anchor
        const Point anchor = anchorOf(scale, c);
        Feature blob{false, anchor, anchor, size * (0.08 + 0.14 * draws.next()), 0.45 + 0.45 * draws.next()};
        const bool hasBlob = draws.next() < kBlobChance;
        const int* forward = kForward[std::min(6, int(draws.next() * 7.0))];
        const Cell next{c[0] + forward[0], c[1] + forward[1], c[2] + forward[2]};
        const double filamentRadius = std::max(1.2, size * (0.015 + 0.02 * draws.next()));
        const double filamentAmplitude = 0.4 + 0.4 * draws.next();
        const bool hasFilament = draws.next() < kFilamentChance;
        const auto keep = [&](const Feature& f) {
            if (f.meets(low, high, std::sqrt(f.at(level).radius2))) features.emplace_back(scale, f);
        };
        if (hasBlob) keep(blob);
        if (hasFilament && std::binary_search(populated.begin(), populated.end(), next))
            keep(Feature{true, anchor, anchorOf(scale, next), filamentRadius, filamentAmplitude});
    }

    void addOctave(const Octave& octave, int level, const VoxelBox& box, std::vector<float>& values) const {
        const double v = voxelSize(level);
        // Per axis, each voxel's lattice cell (from the box's first) and smoothed weight.
        std::array<std::vector<std::int64_t>, 3> cell;
        std::array<std::vector<double>, 3> weight;
        Cell first{}, lattice{};
        for (int a = 0; a < 3; ++a) {
            first[a] = std::int64_t(std::floor((box.low[a] + 0.5) * v / octave.wavelength));
            for (std::int64_t i = box.low[a]; i < box.high[a]; ++i) {
                const double q = (double(i) + 0.5) * v / octave.wavelength;
                const double f = q - std::floor(q);
                cell[a].push_back(std::int64_t(std::floor(q)) - first[a]);
                weight[a].push_back(f * f * (3.0 - 2.0 * f));
            }
            lattice[a] = cell[a].back() + 2;
        }
        std::vector<double> corners(std::size_t(lattice[0] * lattice[1] * lattice[2]));
        Cell at;
        std::size_t index = 0;
        for (at[2] = 0; at[2] < lattice[2]; ++at[2])
            for (at[1] = 0; at[1] < lattice[1]; ++at[1])
                for (at[0] = 0; at[0] < lattice[0]; ++at[0]) {
                    const Cell point{first[0] + at[0], first[1] + at[1], first[2] + at[2]};
                    corners[index++] = octave.amplitude * (2.0 * unitOf(hashOf(seed_, octave.salt, 0, point)) - 1.0);
                }
        const auto corner = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
            return corners[std::size_t(x + lattice[0] * (y + lattice[1] * z))];
        };
        float* out = values.data();
        for (std::size_t z = 0; z < cell[2].size(); ++z)
            for (std::size_t y = 0; y < cell[1].size(); ++y)
                for (std::size_t x = 0; x < cell[0].size(); ++x) {
                    const std::int64_t cx = cell[0][x], cy = cell[1][y], cz = cell[2][z];
                    const double wx = weight[0][x], wy = weight[1][y], wz = weight[2][z];
                    const auto along = [&](std::int64_t yy, std::int64_t zz) {
                        return corner(cx, yy, zz) + wx * (corner(cx + 1, yy, zz) - corner(cx, yy, zz));
                    };
                    const double near = along(cy, cz) + wy * (along(cy + 1, cz) - along(cy, cz));
                    const double far = along(cy, cz + 1) + wy * (along(cy + 1, cz + 1) - along(cy, cz + 1));
                    *out++ += float(near + wz * (far - near));
                }
    }

    static void addFeature(const Feature& feature, int level, const VoxelBox& box, std::vector<float>& values) {
        const double v = voxelSize(level);
        const Footprint footprint = feature.at(level);
        const double reach = std::sqrt(footprint.radius2);
        std::int64_t low[3], high[3];
        for (int a = 0; a < 3; ++a) {
            const double from = std::min(feature.from[a], feature.to[a]) - reach;
            const double to = std::max(feature.from[a], feature.to[a]) + reach;
            low[a] = std::max(box.low[a], std::int64_t(std::ceil(from / v - 0.5)));
            high[a] = std::min(box.high[a], std::int64_t(std::floor(to / v - 0.5)) + 1);
        }
        for (std::int64_t z = low[2]; z < high[2]; ++z)
            for (std::int64_t y = low[1]; y < high[1]; ++y)
                for (std::int64_t x = low[0]; x < high[0]; ++x) {
                    const Point p{(double(x) + 0.5) * v, (double(y) + 0.5) * v, (double(z) + 0.5) * v};
                    const double q = feature.distance2(p) / footprint.radius2;
                    if (q >= 1.0) continue;
                    const double falloff = (1.0 - q) * (1.0 - q) * (1.0 - q);
                    const std::size_t i = std::size_t((x - box.low[0]) +
                                                      box.size(0) * ((y - box.low[1]) + box.size(1) * (z - box.low[2])));
                    values[i] += float(footprint.peak * falloff);
                }
    }

    std::int64_t edge_;
    std::uint64_t seed_;
    int coarsestScale_ = 0;
};

std::optional<SyntheticParameters> parseSyntheticName(const std::string& name) {
    static const std::string kPrefix = "synthetic:";
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    const auto number = [&](const std::string& text, const char* what) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
            throw std::invalid_argument("synthetic volume: " + std::string(what) + " '" + text +
                                        "' is not a whole number");
        return std::stoull(text);
    };
    const std::string rest = name.substr(kPrefix.size());
    const std::size_t colon = rest.find(':');
    SyntheticParameters parameters;
    parameters.edge = std::int64_t(number(rest.substr(0, colon), "edge"));
    if (parameters.edge < 1) throw std::invalid_argument("synthetic volume: the edge must be at least 1");
    if (colon != std::string::npos) parameters.seed = number(rest.substr(colon + 1), "seed");
    return parameters;
}

SyntheticSource::SyntheticSource(const SyntheticParameters& parameters, ValueType type, int brickEdge)
    : layout_({parameters.edge, parameters.edge, parameters.edge}, brickEdge),
      type_(type),
      field_(std::make_unique<const Field>(parameters.edge, parameters.seed)) {}

SyntheticSource::~SyntheticSource() = default;

BrickRanges SyntheticSource::ranges(const BrickKey& key) const {
    constexpr std::size_t kKnownAtMost = 1 << 18;
    {
        const std::lock_guard<std::mutex> lock(knownLock_);
        const auto found = known_.find(key);
        if (found != known_.end()) return found->second;
    }
    const BrickRanges bounds = boundsOf(key);
    const std::lock_guard<std::mutex> lock(knownLock_);
    if (known_.size() >= kKnownAtMost) known_.clear();
    known_.emplace(key, bounds);
    return bounds;
}

// Over the footprint of the brick's stored voxels, which holds those of
// every brick beneath it too: the brick's own values come from its level's
// noise and kept features (widened); those beneath from all noise and every
// feature at its full peak.
BrickRanges SyntheticSource::boundsOf(const BrickKey& key) const {
    const VoxelBox box = layout_.storedBoxWithin(key);
    const double v = voxelSize(key.level);
    const Point low{box.low[0] * v, box.low[1] * v, box.low[2] * v};
    const Point high{box.high[0] * v, box.high[1] * v, box.high[2] * v};
    const Scan near = field_->scan(low, high, key.level, 0, kBoundCells);
    const int kept = field_->finestScaleAt(key.level);
    double own = kBackground + noiseAmplitude(key.level), beneath = kBackground + noiseAmplitude(0);
    for (const auto& [scale, feature] : near.features) {
        if (scale >= kept) own += feature.at(key.level).peak;
        beneath += feature.amplitude;
    }
    return {storedRange(kBackground - noiseAmplitude(key.level), near.sawDownTo(kept) ? own : 1.0, type_),
            storedRange(kBackground - noiseAmplitude(0), near.sawDownTo(0) ? beneath : 1.0, type_)};
}

void SyntheticSource::readPadded(const BrickKey& key, int apron, void* out) const {
    readBrickThroughBox(layout_, type_, key, apron, [&](int level, const VoxelBox& box, void* to) {
        std::vector<float> values;
        field_->fillNoise(level, box, values);
        field_->addFeatures(level, box, values);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float stored = quantised(values[i], type_);
            switch (type_) {
            case ValueType::U8: static_cast<std::uint8_t*>(to)[i] = std::uint8_t(stored); break;
            case ValueType::U16: static_cast<std::uint16_t*>(to)[i] = std::uint16_t(stored); break;
            case ValueType::F32: static_cast<float*>(to)[i] = stored; break;
            }
        }
    }, out);
}

}  // namespace paging
