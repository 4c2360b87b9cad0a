#pragma once

// The options of a convert that writes an OME-Zarr store: --chunks,
// --shards, --compression and --ome-zarr.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "store/StoreWriter.h"

struct StoreOutputOptions {
    std::optional<std::array<std::uint64_t, 3>> chunks;  // z, y, x
    std::optional<std::array<std::uint64_t, 3>> shards;  // chunks per shard, z, y, x
    std::optional<store::StoreCompression> compression;
    std::optional<int> zarrFormat;

    // Takes args[i] and its value when it is one of these options.
    bool takeOption(const std::vector<std::string>& args, std::size_t& i) {
        if (args[i] == "--chunks") {
            chunks = parseCounts("--chunks", optionValue(args, i));
        } else if (args[i] == "--shards") {
            shards = parseCounts("--shards", optionValue(args, i));
        } else if (args[i] == "--compression") {
            compression = parseCompression(optionValue(args, i));
        } else if (args[i] == "--ome-zarr") {
            zarrFormat = parseVersion(optionValue(args, i));
        } else {
            return false;
        }
        return true;
    }

    bool given() const { return chunks || shards || compression || zarrFormat; }

    // The writer's options: chunks of 64^3 compressed with blosc zstd and
    // byte shuffle by default; NGFF 0.5 has shards of 4x4x4 chunks unless
    // --shards says otherwise. Shards in 0.4 are a usage error.
    store::StoreOptions writerOptions() const {
        store::StoreOptions options;
        options.zarrFormat = zarrFormat.value_or(2);
        if (chunks) options.chunks = *chunks;
        if (compression) options.compression = *compression;
        if (shards && options.zarrFormat == 2)
            throw std::invalid_argument("--shards needs --ome-zarr 0.5: NGFF 0.4 stores have no shards");
        if (options.zarrFormat == 3) options.shardChunks = shards.value_or(std::array<std::uint64_t, 3>{4, 4, 4});
        return options;
    }

    // "none", "blosc-lz4", "blosc-zstd", "zstd" or "gzip".
    static store::StoreCompression parseCompression(const std::string& text) {
        using Codec = store::StoreCompression::Codec;
        store::StoreCompression c;
        if (text == "none") {
            c.codec = Codec::None;
        } else if (text == "blosc-lz4") {
            c.bloscCompressor = "lz4";
            c.level = 5;
        } else if (text == "blosc-zstd") {
        } else if (text == "zstd") {
            c.codec = Codec::Zstd;
            c.level = 3;
        } else if (text == "gzip") {
            c.codec = Codec::Gzip;
        } else {
            throw std::invalid_argument("bad --compression '" + text +
                                        "': expected none, blosc-lz4, blosc-zstd, zstd or gzip");
        }
        return c;
    }

    // The Zarr format of an NGFF version, "0.4" or "0.5".
    static int parseVersion(const std::string& text) {
        if (text == "0.4") return 2;
        if (text == "0.5") return 3;
        throw std::invalid_argument("bad --ome-zarr '" + text + "': expected 0.4 or 0.5");
    }

private:
    // "X,Y,Z" of whole numbers above 0, returned as z, y, x.
    static std::array<std::uint64_t, 3> parseCounts(const std::string& option, const std::string& text) {
        const std::vector<float> numbers = parseNumbers(option, text, 3);
        for (const float n : numbers)
            if (!(n >= 1) || n != std::floor(n) || n > 65536)
                throw std::invalid_argument("bad " + option + " '" + text +
                                            "': expected X,Y,Z, whole numbers from 1 to 65536");
        return {std::uint64_t(numbers[2]), std::uint64_t(numbers[1]), std::uint64_t(numbers[0])};
    }
};
