#include "paging/LevelSelection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <queue>

namespace paging {

namespace {

using Clip = std::array<double, 4>;

// Voxel coordinates to clip coordinates, in double: the product of two
// float matrices, column-major like them.
struct VoxelToClip {
    double m[16];

    VoxelToClip(const Matrix& viewProjection, const Matrix& voxelToWorld) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k) sum += double(viewProjection[4 * k + r]) * voxelToWorld[4 * c + k];
                m[4 * c + r] = sum;
            }
    }
    Clip operator()(double x, double y, double z) const {
        Clip c;
        for (int r = 0; r < 4; ++r) c[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
        return c;
    }
};

// A brick as the view sees it.
struct Seen {
    BrickKey key;
    double depth = 0.0;
    double voxelPixels = 0.0;
};

bool outsideFrustum(const std::array<Clip, 8>& corners) {
    for (int axis = 0; axis < 3; ++axis)
        for (double side : {-1.0, 1.0}) {
            bool allOut = true;
            for (const Clip& c : corners) allOut = allOut && side * c[std::size_t(axis)] > c[3];
            if (allOut) return true;
        }
    return false;
}

// The points of the brick's box on the near side of the near plane
// (z >= -w): its corners there and where its edges cross the plane.
std::vector<Clip> pointsPastNearPlane(const std::array<Clip, 8>& corners) {
    std::vector<Clip> points;
    const auto past = [](const Clip& c) { return c[2] + c[3]; };
    for (int i = 0; i < 8; ++i) {
        if (past(corners[std::size_t(i)]) >= 0.0) points.push_back(corners[std::size_t(i)]);
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (i & bit) continue;
            const Clip& a = corners[std::size_t(i)];
            const Clip& b = corners[std::size_t(i | bit)];
            const double sa = past(a), sb = past(b);
            if ((sa < 0.0) == (sb < 0.0)) continue;
            const double t = sa / (sa - sb);
            Clip crossing;
            for (std::size_t k = 0; k < 4; ++k) crossing[k] = a[k] + t * (b[k] - a[k]);
            points.push_back(crossing);
        }
    }
    return points;
}

// The pixels a step of one level-0 voxel along the widest axis moves the
// picture at a point (its position clamped to the viewport, as only the
// part on the screen matters).
double pixelsPerVoxel(const VoxelToClip& toClip, const Clip& at, const Camera& camera) {
    if (at[3] <= 0.0) return std::numeric_limits<double>::infinity();
    const double x = std::clamp(at[0] / at[3], -1.0, 1.0), y = std::clamp(at[1] / at[3], -1.0, 1.0);
    double widest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double* column = &toClip.m[4 * axis];
        const double dx = 0.5 * camera.width * (column[0] - x * column[3]) / at[3];
        const double dy = 0.5 * camera.height * (column[1] - y * column[3]) / at[3];
        widest = std::max(widest, std::hypot(dx, dy));
    }
    return widest;
}

class Selection {
public:
    Selection(const BrickSource& source, const Camera& camera, const Matrix& voxelToWorld,
              const SelectionOptions& options)
        : layout_(source.layout()), source_(source), camera_(camera), toClip_(camera.viewProjection, voxelToWorld),
          options_(options), allowedPixels_(std::ldexp(1.0, options.coarserLevels)) {}

    std::vector<SelectedBrick> run() {
        for (const BrickKey& key : layout_.coarsestBricks()) consider(key);
        std::size_t count = waiting_.size();
        while (!waiting_.empty()) {
            const Seen brick = waiting_.top();
            waiting_.pop();
            if (brick.voxelPixels <= allowedPixels_ || brick.key.level == 0) {
                finish(brick);
                continue;
            }
            std::vector<Seen> children;
            for (const BrickKey& child : layout_.children(brick.key))
                if (auto seen = look(child)) children.push_back(*seen);
            if (count - 1 + children.size() > options_.maxBricks) {
                finish(brick);
                continue;
            }
            count = count - 1 + children.size();
            for (const Seen& child : children) waiting_.push(child);
        }
        std::sort(chosen_.begin(), chosen_.end(),
                  [](const SelectedBrick& a, const SelectedBrick& b) { return a.depth < b.depth; });
        return chosen_;
    }

private:
    struct LeastDetailed {
        bool operator()(const Seen& a, const Seen& b) const { return a.voxelPixels < b.voxelPixels; }
    };

    bool hidden(const ValueRange& range, const std::array<std::array<double, 3>, 2>& region) const {
        return options_.hidden && options_.hidden(range) && !(options_.selected && options_.selected(range, region));
    }
    bool clippedAway(const std::array<std::array<double, 3>, 2>& region) const {
        return options_.clippedAway && options_.clippedAway(region);
    }

    void consider(const BrickKey& key) {
        if (auto seen = look(key)) waiting_.push(*seen);
    }

    // Nothing when the brick lies outside the view, is clipped away or nothing in or beneath it can show.
    std::optional<Seen> look(const BrickKey& key) const {
        const auto region = layout_.region(key);
        std::array<Clip, 8> corners;
        for (int i = 0; i < 8; ++i)
            corners[std::size_t(i)] = toClip_(region[i & 1][0], region[i >> 1 & 1][1], region[i >> 2 & 1][2]);
        if (outsideFrustum(corners) || clippedAway(region) || hidden(source_.ranges(key).below, region)) return std::nullopt;
        const std::vector<Clip> points = pointsPastNearPlane(corners);
        const Clip nearest =
            *std::min_element(points.begin(), points.end(), [](const Clip& a, const Clip& b) { return a[3] < b[3]; });
        return Seen{key, nearest[3], pixelsPerVoxel(toClip_, nearest, camera_) * std::ldexp(1.0, key.level)};
    }

    void finish(const Seen& brick) {
        if (!hidden(source_.ranges(brick.key).brick, layout_.region(brick.key))) chosen_.push_back({brick.key, brick.depth, brick.voxelPixels});
    }

    const BrickLayout& layout_;
    const BrickSource& source_;
    const Camera& camera_;
    VoxelToClip toClip_;
    const SelectionOptions& options_;
    double allowedPixels_;
    std::priority_queue<Seen, std::vector<Seen>, LeastDetailed> waiting_;
    std::vector<SelectedBrick> chosen_;
};

}  // namespace

std::vector<SelectedBrick> selectBricks(const BrickSource& source, const Camera& camera, const Matrix& voxelToWorld,
                                        const SelectionOptions& options) {
    return Selection(source, camera, voxelToWorld, options).run();
}

}  // namespace paging
