// A store written in parts, as the processes of an MPI run write it, here
// one part after another in one process: each part writes its own layers,
// the bands of coarse levels that parts share are gathered and written
// whole, and the result is byte for byte the store written at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "StoreFiles.h"
#include "store/StoreWriter.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using BandKey = std::pair<std::size_t, std::uint64_t>;  // level, first layer

// Each part gets its own writer, and no writer finishes until the shared bands are merged and
// written. The first writer finishes last, once it has taken in the value ranges of the others.
void writeInParts(const std::string& path, const store::StoreImage& image, const store::StoreOptions& options,
                  const Volume<std::uint16_t>& volume, std::uint64_t parts) {
    const std::uint64_t alignment = store::StoreWriter::partAlignment(image, options);
    // Rounded up so that a thinner last unit counts: with an alignment of 64, depth 150 gives 3
    // units.
    const std::uint64_t units = (volume.depth + alignment - 1) / alignment;
    // The shared callbacks refer to this map, so it is declared before the writers and outlives
    // them.
    std::map<BandKey, Bytes> pieces;
    std::vector<std::unique_ptr<store::StoreWriter>> writers;
    for (std::uint64_t p = 0; p < parts; ++p) {
        store::StorePart part;
        // Each part starts where the one before ends. With 3 units of 64, 3 parts are cut at 0,
        // 64, 128 and 150, the last clamped from 192. With 6 parts, parts 0, 2 and 4 come out
        // empty and skip the write loop.
        part.firstZ = std::min(volume.depth, units * p / parts * alignment);
        part.endZ = std::min(volume.depth, units * (p + 1) / parts * alignment);
        part.folder = writers.empty() ? "" : writers.front()->folder();
        part.shared = [&pieces](std::size_t level, std::uint64_t firstZ, Bytes layers) {
            // Two parts handing over the same first layer of the same level would overlap, so a
            // repeated key fails the test.
            EXPECT_TRUE(pieces.emplace(BandKey{level, firstZ}, std::move(layers)).second);
        };
        writers.push_back(std::make_unique<store::StoreWriter>(path, image, options, part));
        const std::uint64_t layer = volume.height * volume.width;
        // A part of 64 layers takes twelve writes of 5 and one of 4, so the writes do not line up
        // with the chunks.
        for (std::uint64_t z = part.firstZ; z < part.endZ; z += 5)
            writers.back()->write(0, 0, z, std::min<std::uint64_t>(5, part.endZ - z), volume.values.data() + z * layer);
    }
    const std::vector<store::StoreLevel>& levels = writers.front()->levels();
    std::map<BandKey, Bytes> bands;
    for (const auto& [key, layers] : pieces) {
        const store::StoreLevel& level = levels[key.first];
        const std::uint64_t bandDepth = level.files[2], layerBytes = level.shape[3] * level.shape[4] * 2;
        // With bands of 4 layers, a piece from layer 6 belongs to the band at 4 and is copied in 2
        // layers down.
        const std::uint64_t first = key.second - key.second % bandDepth;
        Bytes& band = bands[{key.first, first}];
        // Pieces of one band compute the same size, so resizing again keeps what is already
        // copied. The last band is cut to the layers the level has left.
        band.resize(std::min(bandDepth, level.shape[2] - first) * layerBytes);
        std::memcpy(band.data() + (key.second - first) * layerBytes, layers.data(), layers.size());
    }
    // Without a shared band the comparison of the stores would pass without trying the merging at
    // all.
    EXPECT_FALSE(bands.empty()) << "no band of a coarse level spans parts";
    for (const auto& [key, band] : bands) writers.back()->writeBand(key.first, key.second, band.data());
    for (std::uint64_t p = 1; p < parts; ++p) {
        writers[p]->finish();
        const std::array<double, 2> range = writers[p]->channelRange(0);
        writers.front()->includeRange(0, range[0], range[1]);
    }
    writers.front()->finish();
}

TEST(StoreParts, WrittenInPartsGiveTheStoreWrittenAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t depth;
        std::array<std::uint64_t, 3> chunks;
        int format;
        std::array<std::uint64_t, 3> shards;
        std::uint64_t parts;
    } cases[] = {
        {"v2, three parts", 150, {4, 8, 8}, 2, {0, 0, 0}, 3},
        {"v2, more parts than slabs", 150, {4, 5, 7}, 2, {0, 0, 0}, 6},
        {"v3 sharded", 150, {2, 8, 8}, 3, {2, 2, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder scratch;
        const Volume<std::uint16_t> volume = patternVolume<std::uint16_t>(c.depth, 19, 23);
        store::StoreImage image;
        image.type = store::DataType::U16;
        image.shape = {1, 1, c.depth, 19, 23};
        store::StoreOptions options;
        options.zarrFormat = c.format;
        options.chunks = c.chunks;
        options.shardChunks = c.shards;
        writeInSlabs(scratch / "whole.ome.zarr", image, options, volume, 7);
        writeInParts(scratch / "parts.ome.zarr", image, options, volume, c.parts);
        EXPECT_EQ(storeTreeOf(scratch / "parts.ome.zarr"), storeTreeOf(scratch / "whole.ome.zarr"));
    }
}

TEST(StoreParts, PartsMisalignedOrOfSeveralImagesAreRefused) {
    const ScratchFolder scratch;
    store::StoreImage image;
    image.shape = {1, 1, 150, 19, 23};
    store::StoreOptions options;
    options.chunks = {4, 8, 8};
    // The misaligned part below starts at 4, a multiple of the chunk depth but not of 64, so chunk
    // alignment alone is not enough.
    ASSERT_EQ(store::StoreWriter::partAlignment(image, options), 64u);
    store::StorePart misaligned;
    misaligned.firstZ = 4;
    misaligned.endZ = 64;
    EXPECT_THROW(store::StoreWriter(scratch / "s.ome.zarr", image, options, misaligned), std::invalid_argument);
    image.axes = "czyx";
    // Layers 0 to 64 are aligned, so what is refused here is the second channel.
    image.shape[1] = 2;
    EXPECT_THROW(store::StoreWriter(scratch / "s.ome.zarr", image, options, store::StorePart{0, 64, "", {}}),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(scratch / "s.ome.zarr"));
}

}  // namespace
