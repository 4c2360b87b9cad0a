/*
 * Plans the levels of a pyramid and computes their voxels by averaging blocks of up to 2 x 2 x 2.
 * Both parts round odd extents up, so the planned shapes match the computed layers.
 */
#include "store/Pyramid.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace store {

std::vector<PyramidLevel> pyramidLevels(const SpaceExtents& shape, const SpaceVector& scale,
                                        const SpaceVector& translation, const SpaceExtents& chunks) {
    std::vector<PyramidLevel> levels{{shape, scale, translation}};
    const auto fits = [&](const PyramidLevel& level) {
        for (int i = 0; i < 3; ++i)
            if (level.shape[i] > chunks[i]) return false;
        return true;
    };
    // Stops at the first level that fits one chunk. Every chunk extent must be at least 1, since
    // shapes stop shrinking there.
    while (!fits(levels.back())) {
        PyramidLevel next = levels.back();
        for (int i = 0; i < 3; ++i) {
            // An axis of one voxel keeps its scale while the others go on halving.
            if (next.shape[i] < 2) continue;
            next.shape[i] = (next.shape[i] + 1) / 2;
            // The merged voxel's centre lies midway between the first two, half an old voxel on,
            // so this must precede the doubling. Extent 100 at scale 1 and translation 0 becomes
            // 50, 2 and 0.5.
            next.translation[i] += 0.5 * next.scale[i];
            next.scale[i] *= 2;
        }
        levels.push_back(next);
    }
    return levels;
}

namespace {

template <typename T>
void halve(const T* first, const T* second, std::uint64_t height, std::uint64_t width, T* out, std::uint64_t firstRow,
           std::uint64_t rows) {
    const std::uint64_t outWidth = (width + 1) / 2;
    for (std::uint64_t oy = firstRow; oy < firstRow + rows; ++oy) {
        // Blocks are cut off at the edge: with height 5, output row 2 covers only row 4.
        const std::uint64_t y0 = 2 * oy, y1 = std::min(2 * oy + 2, height);
        T* row = out + (oy - firstRow) * outWidth;
        for (std::uint64_t ox = 0; ox < outWidth; ++ox) {
            const std::uint64_t x0 = 2 * ox, x1 = std::min(2 * ox + 2, width);
            // A double cannot hold every 64-bit integer exactly, so the block's first voxel is
            // taken instead of a mean.
            if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
                row[ox] = first[y0 * width + x0];
            } else {
                double sum = 0;
                int count = 0;
                for (const T* layer : {first, second}) {
                    // A null second layer is left out of the mean, and count follows.
                    if (!layer) continue;
                    for (std::uint64_t y = y0; y < y1; ++y)
                        for (std::uint64_t x = x0; x < x1; ++x, ++count) sum += double(layer[y * width + x]);
                }
                const double mean = sum / count;
                // Halves round away from zero: 2.5 gives 3.
                if constexpr (std::is_integral_v<T>) row[ox] = T(std::lround(mean));
                else row[ox] = T(mean);
            }
        }
    }
}

}  // namespace

void halveLayers(DataType type, const void* first, const void* second, std::uint64_t height, std::uint64_t width,
                 void* out, std::uint64_t firstRow, std::uint64_t rows) {
    withWritableType(type, [&](auto zero) {
        using T = decltype(zero);
        halve(static_cast<const T*>(first), static_cast<const T*>(second), height, width, static_cast<T*>(out),
              firstRow, rows);
    });
}

}  // namespace store
