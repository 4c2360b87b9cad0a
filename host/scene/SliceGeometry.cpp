#include "scene/SliceGeometry.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A rectangle of a slice in the two voxel coordinates across the axis.
struct Rect {
    float u0, u1, v0, v1;
};

// Rows of bricks are taken together in bands of this many: every quad costs
// the rasteriser a setup, so a few larger quads over a band draw faster than
// one per row, for the price of the empty corners they cover.
constexpr std::uint32_t kBandBricks = 4;

// The visible parts of one layer of bricks across the axis: for each band
// of rows along v, the runs along u of bricks visible somewhere in the band;
// bands with equal runs are joined into one rectangle.
std::vector<Rect> visibleRects(const SliceStack& stack, const VoxelBox& box, std::uint32_t brickLayer,
                               const BrickVisible& visible) {
    const int a = stack.axis, u = (a + 1) % 3, v = (a + 2) % 3;
    const std::uint32_t firstU = box.origin[u] / 8, endU = (box.origin[u] + box.size[u] + 7) / 8;
    const std::uint32_t firstV = box.origin[v] / 8, endV = (box.origin[v] + box.size[v] + 7) / 8;
    const auto clipped = [&](int axis, std::uint32_t brick) {
        return float(std::clamp(brick * 8, box.origin[axis], box.origin[axis] + box.size[axis]));
    };
    const auto shows = [&](std::uint32_t bu, std::uint32_t bv) {
        std::uint32_t brick[3];
        brick[a] = brickLayer;
        brick[u] = bu;
        brick[v] = bv;
        return visible(brick[0], brick[1], brick[2]);
    };
    std::vector<Rect> rects;
    std::vector<Rect> previousBand;
    std::vector<bool> inBand(endU - firstU);
    for (std::uint32_t bandStart = firstV; bandStart < endV; bandStart += kBandBricks) {
        const std::uint32_t bandEnd = std::min(endV, bandStart + kBandBricks);
        for (std::uint32_t bu = firstU; bu < endU; ++bu) {
            bool any = false;
            for (std::uint32_t bv = bandStart; bv < bandEnd && !any; ++bv) any = shows(bu, bv);
            inBand[bu - firstU] = any;
        }
        std::vector<Rect> band;
        for (std::uint32_t bu = firstU; bu < endU;) {
            if (!inBand[bu - firstU]) {
                ++bu;
                continue;
            }
            std::uint32_t end = bu + 1;
            while (end < endU && inBand[end - firstU]) ++end;
            band.push_back({clipped(u, bu), clipped(u, end), clipped(v, bandStart), clipped(v, bandEnd)});
            bu = end;
        }
        const bool sameRuns = band.size() == previousBand.size() &&
                              std::equal(band.begin(), band.end(), previousBand.begin(), [](const Rect& r, const Rect& p) {
                                  return r.u0 == p.u0 && r.u1 == p.u1;
                              });
        if (sameRuns && !band.empty()) {
            for (Rect& r : previousBand) r.v1 = band.front().v1;
        } else {
            rects.insert(rects.end(), previousBand.begin(), previousBand.end());
            previousBand = band;
        }
    }
    rects.insert(rects.end(), previousBand.begin(), previousBand.end());
    return rects;
}

}  // namespace

SliceStack sliceStackFor(const Matrix& voxelToEye, const std::uint32_t dims[3], float spacing) {
    const Vector eye = voxelToEye.inverse().transformPoint(Vector(0, 0, 0));
    const float size[3] = {float(dims[0]), float(dims[1]), float(dims[2])};
    const float toEye[3] = {eye.x - size[0] / 2, eye.y - size[1] / 2, eye.z - size[2] / 2};
    SliceStack stack;
    stack.axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(toEye[a] / size[a]) > std::fabs(toEye[stack.axis] / size[stack.axis])) stack.axis = a;
    stack.ascending = toEye[stack.axis] > 0;
    stack.spacing = spacing;
    const float distance = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
    const float along = distance > 0 ? std::fabs(toEye[stack.axis]) / distance : 1.0f;
    stack.spacingRatio = spacing / std::max(along, 1e-3f);
    return stack;
}

void drawSliceQuads(const SliceStack& stack, const VoxelBox& box, const BrickVisible& visible, SliceOrder order) {
    if (box.empty()) return;
    const int a = stack.axis, u = (a + 1) % 3, v = (a + 2) % 3;
    const std::uint32_t layers = std::uint32_t(std::ceil(box.size[a] / stack.spacing));
    std::vector<std::vector<Rect>> rectsOfBrickLayer((box.origin[a] + box.size[a] + 7) / 8);
    std::vector<bool> known(rectsOfBrickLayer.size(), false);
    // Far to near runs up the axis when the far side is at the low coordinates.
    const bool ascending = stack.ascending == (order == SliceOrder::FarToNear);
    glBegin(GL_QUADS);
    for (std::uint32_t n = 0; n < layers; ++n) {
        const std::uint32_t layer = ascending ? n : layers - 1 - n;
        const float s = box.origin[a] + (layer + 0.5f) * stack.spacing;
        const std::uint32_t brickLayer = std::min(std::uint32_t(s) / 8, std::uint32_t(rectsOfBrickLayer.size() - 1));
        if (!known[brickLayer]) {
            rectsOfBrickLayer[brickLayer] = visibleRects(stack, box, brickLayer, visible);
            known[brickLayer] = true;
        }
        for (const Rect& r : rectsOfBrickLayer[brickLayer]) {
            const float corners[4][2] = {{r.u0, r.v0}, {r.u1, r.v0}, {r.u1, r.v1}, {r.u0, r.v1}};
            for (const auto& corner : corners) {
                float p[3];
                p[a] = s;
                p[u] = corner[0];
                p[v] = corner[1];
                glVertex3fv(p);
            }
        }
    }
    glEnd();
}

float alphaForSpacing(float alpha, float ratio) {
    if (!(alpha > 0.0f)) return 0.0f;
    if (alpha >= 1.0f) return 1.0f;
    return 1.0f - std::pow(1.0f - alpha, ratio);
}
