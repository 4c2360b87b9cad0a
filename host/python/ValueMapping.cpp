/*
 * Works through an array one z layer per task in parallel: one pass gathers the range that becomes
 * the window, the other maps the elements.
 */
#include "python/ValueMapping.h"

#include <mutex>

#include "voxels/Parallel.h"

ValueWindow defaultWindow(const StridedArray& array) {
    if (array.type == ElementType::Bool) return {0.0, 1.0};
    ValueRange range;
    std::mutex merging;
    forEachInParallel(array.depth, [&](std::size_t z) {
        ValueRange part;
        forEachElement(array, std::uint32_t(z), std::uint32_t(z + 1),
                       [&](std::size_t, double value) { part.include(value); });
        // Layers gather their parts without the lock, so it is taken once per layer, not per
        // element.
        const std::lock_guard<std::mutex> lock(merging);
        range.include(part);
    });
    return windowOf(range);
}

void mapArrayToW(const StridedArray& array, const ValueWindow& window, float* w) {
    forEachInParallel(array.depth, [&](std::size_t z) {
        // i counts from the array's start, so layers write separate parts of w.
        forEachElement(array, std::uint32_t(z), std::uint32_t(z + 1),
                       [&](std::size_t i, double value) { w[i] = mapToW(value, window); });
    });
}
