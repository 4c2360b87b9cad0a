#pragma once

// What the store tests share: the line a refusal gives, and volumes they
// write and read back: a pattern of values for each voxel type, the level
// above a volume as the pyramid should make it (the mean of each block,
// worked out here on its own), a store written from a volume slab by slab,
// and the names of the writers' temporaries left in a folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "store/StoreError.h"
#include "store/StoreReader.h"
#include "store/StoreWriter.h"

// The line of the StoreError that work throws; "(accepted)" when it throws none.
inline std::string refusal(const std::function<void()>& work) {
    try {
        work();
    } catch (const store::StoreError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Voxels z, y, x of one time point and channel, x fastest.
template <typename T>
struct Volume {
    std::uint64_t depth = 0, height = 0, width = 0;
    std::vector<T> values;

    T at(std::uint64_t z, std::uint64_t y, std::uint64_t x) const { return values[(z * height + y) * width + x]; }
    T lowest() const { return *std::min_element(values.begin(), values.end()); }
    T highest() const { return *std::max_element(values.begin(), values.end()); }
};

// Values that differ from voxel to voxel: negative ones for signed types,
// quarters for floats, beyond 2^32 for 64-bit integers.
template <typename T>
Volume<T> patternVolume(std::uint64_t depth, std::uint64_t height, std::uint64_t width, int offset = 0) {
    Volume<T> v{depth, height, width, {}};
    for (std::uint64_t z = 0; z < depth; ++z)
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                double value = double((z * 31 + y * 7 + x * 3 + std::uint64_t(offset)) % 200);
                if (std::is_signed_v<T>) value -= 100;
                if (std::is_floating_point_v<T>) value += 0.25 * double((x + y) % 4);
                if (std::is_integral_v<T> && sizeof(T) == 8) value += 1e12;
                v.values.push_back(T(value));
            }
    return v;
}

// The level above: each voxel the mean of the up to 2 x 2 x 2 voxels of its
// block, integers rounded to the nearest (halves away from zero); for labels
// the block's first voxel.
template <typename T>
Volume<T> halvedVolume(const Volume<T>& v, bool labels) {
    Volume<T> h{(v.depth + 1) / 2, (v.height + 1) / 2, (v.width + 1) / 2, {}};
    for (std::uint64_t z = 0; z < h.depth; ++z)
        for (std::uint64_t y = 0; y < h.height; ++y)
            for (std::uint64_t x = 0; x < h.width; ++x) {
                if (labels) {
                    h.values.push_back(v.at(2 * z, 2 * y, 2 * x));
                    continue;
                }
                double sum = 0;
                int count = 0;
                for (std::uint64_t bz = 2 * z; bz < std::min(2 * z + 2, v.depth); ++bz)
                    for (std::uint64_t by = 2 * y; by < std::min(2 * y + 2, v.height); ++by)
                        for (std::uint64_t bx = 2 * x; bx < std::min(2 * x + 2, v.width); ++bx, ++count)
                            sum += double(v.at(bz, by, bx));
                const double mean = sum / count;
                h.values.push_back(std::is_integral_v<T> ? T(std::lround(mean)) : T(mean));
            }
    return h;
}

// Writes the volume as time point 0, channel 0, slabLayers layers a call.
template <typename T>
void writeInSlabs(const std::string& path, const store::StoreImage& image, const store::StoreOptions& options,
                  const Volume<T>& volume, std::uint64_t slabLayers) {
    store::StoreWriter writer(path, image, options);
    const std::uint64_t layer = volume.height * volume.width;
    for (std::uint64_t z = 0; z < volume.depth; z += slabLayers)
        writer.write(0, 0, z, std::min(slabLayers, volume.depth - z), volume.values.data() + z * layer);
    writer.finish();
}

// Time point t, channel c of a level.
template <typename T>
Volume<T> readLevel(const store::StoreReader& reader, std::size_t level, std::uint64_t t, std::uint64_t c) {
    const store::Extents& shape = reader.description().levels[level].shape;
    Volume<T> v{shape[2], shape[3], shape[4], std::vector<T>(shape[2] * shape[3] * shape[4])};
    reader.read(level, store::StoreBox{{t, c, 0, 0, 0}, {1, 1, shape[2], shape[3], shape[4]}}, v.values.data());
    return v;
}

// The names of the writers' temporaries in a folder, joined.
inline std::string temporariesIn(const std::filesystem::path& folder) {
    std::string names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".brickvis-", 0) == 0) names += " " + entry.path().filename().string();
    return names;
}
