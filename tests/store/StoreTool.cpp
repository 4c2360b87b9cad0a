// The store library on the command line, for the tests that hold it against
// other Zarr readers and writers (tests/python/test_store.py):
//
//   store_tool describe STORE                 the description as JSON
//   store_tool read STORE LEVEL OUT           a level's voxels, t, c, z, y, x with x fastest, host order
//   store_tool write STORE RAW --type T --shape T,C,Z,Y,X [--axes tczyx] [--format 2|3]
//              [--chunks Z,Y,X] [--shards Z,Y,X] [--index-at-start] [--compression NAME]
//              [--big-endian] [--separator .|/] [--slab LAYERS]
//                                             a store from raw voxels laid out as read writes them
//
// NAME is blosc-COMPRESSOR-SHUFFLE (blosc-lz4-shuffle, blosc-zstd-bitshuffle,
// blosc-zlib-noshuffle, ...), zstd, gzip, zlib or none. A failure is one line
// on stderr and exit 1.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/StoreError.h"
#include "store/StoreReader.h"
#include "store/StoreWriter.h"

using namespace store;

namespace {

// Runs one of three commands on a store and hands the result to a script as JSON, raw voxels or a
// new store. main picks the command by its first word and the number of arguments. describe and
// read go through a StoreReader, while write gathers its options into a map that writeStore turns
// into a StoreImage and StoreOptions before it feeds a StoreWriter slab by slab. The helpers
// report trouble by throwing, and main alone turns that into a message and an exit code.
std::vector<std::uint64_t> numbers(const std::string& text) {
    std::vector<std::uint64_t> values;
    std::stringstream in(text);
    // stoull throws on a part without digits, so "2,,2" is refused, while an empty text gives no
    // values at all.
    for (std::string part; std::getline(in, part, ',');) values.push_back(std::stoull(part));
    return values;
}

nlohmann::json describe(const StoreDescription& d) {
    nlohmann::json out{{"zarr_format", d.zarrFormat}, {"version", d.ngffVersion}, {"name", d.name},
                       {"type", dataTypeName(d.type)}, {"coding", d.coding}};
    // push_back turns the null that out["axes"] starts as into an array, so a list without entries
    // leaves its key out of the JSON instead of giving an empty array. Two strings become an array
    // such as ["z", "micrometer"]; the key and value pairs of a level below become an object.
    for (const ImageAxis& axis : d.axes) out["axes"].push_back({axis.name, axis.unit});
    for (const StoreLevel& level : d.levels)
        out["levels"].push_back({{"path", level.path}, {"shape", level.shape}, {"chunks", level.chunks},
                                 {"files", level.files}, {"scale", level.scale}, {"translation", level.translation}});
    for (const ChannelWindow& c : d.channels) out["windows"].push_back({c.start, c.end, c.min, c.max});
    return out;
}

void readLevel(const std::string& path, std::size_t level, const std::string& out) {
    const StoreReader reader(path);
    // at throws for a level the store lacks, before OUT is opened.
    const StoreLevel& shape = reader.description().levels.at(level);
    std::vector<char> voxels(shape.voxels() * dataTypeBytes(reader.description().type));
    reader.read(level, StoreBox{{0, 0, 0, 0, 0}, shape.shape}, voxels.data());
    std::ofstream(out, std::ios::binary).write(voxels.data(), std::streamsize(voxels.size()));
}

StoreCompression compressionOf(const std::string& name) {
    using Codec = StoreCompression::Codec;
    StoreCompression c;
    const std::map<std::string, Codec> plain = {
        {"zstd", Codec::Zstd}, {"gzip", Codec::Gzip}, {"zlib", Codec::Zlib}, {"none", Codec::None}};
    if (plain.count(name)) {
        c.codec = plain.at(name);
        c.level = 3;
        return c;
    }
    // The search starts at 6, just past "blosc-": in blosc-lz4-shuffle it finds the dash at 9,
    // which leaves lz4 as the compressor and shuffle as the last word. A name too short for that
    // gives npos and is refused on the next line.
    const std::size_t dash = name.find('-', 6);
    if (name.rfind("blosc-", 0) != 0 || dash == std::string::npos) throw std::invalid_argument("compression " + name);
    c.bloscCompressor = name.substr(6, dash - 6);
    const std::string shuffle = name.substr(dash + 1);
    c.shuffle = shuffle == "noshuffle" ? BloscShuffle::None : shuffle == "bitshuffle" ? BloscShuffle::Bit
                                                                                      : BloscShuffle::Byte;
    // The level stays what StoreCompression starts with; only the plain codecs above set it to 3.
    return c;
}

void writeStore(const std::string& path, const std::string& raw, const std::map<std::string, std::string>& options) {
    StoreImage image;
    // --type and --shape are required: at throws when one is missing. The other options are looked
    // up with count first, so an absent one leaves the default in place.
    if (!dataTypeOfName(options.at("--type"), image.type)) throw std::invalid_argument("type " + options.at("--type"));
    const std::vector<std::uint64_t> shape = numbers(options.at("--shape"));
    std::copy(shape.begin(), shape.end(), image.shape.begin());
    if (options.count("--axes")) image.axes = options.at("--axes");
    image.spaceUnit = "micrometer";
    StoreOptions o;
    if (options.count("--format")) o.zarrFormat = std::stoi(options.at("--format"));
    const auto triple = [&](const char* key, std::array<std::uint64_t, 3>& into) {
        if (!options.count(key)) return;
        const std::vector<std::uint64_t> v = numbers(options.at(key));
        std::copy(v.begin(), v.end(), into.begin());
    };
    triple("--chunks", o.chunks);
    triple("--shards", o.shardChunks);
    o.shardIndexAtStart = options.count("--index-at-start") > 0;
    if (options.count("--compression")) o.compression = compressionOf(options.at("--compression"));
    o.bigEndian = options.count("--big-endian") > 0;
    if (options.count("--separator")) o.separator = options.at("--separator")[0];
    const std::uint64_t slab = options.count("--slab") ? std::stoull(options.at("--slab")) : 5;

    std::vector<char> voxels(std::filesystem::file_size(raw));
    std::ifstream(raw, std::ios::binary).read(voxels.data(), std::streamsize(voxels.size()));
    const std::uint64_t layer = image.shape[3] * image.shape[4] * dataTypeBytes(image.type);
    // Checked before the writer exists, so that a wrong shape or type starts no store and next
    // cannot run past the buffer. With 2-byte voxels and shape 1,1,13,11,9 a layer is 198 bytes
    // and the file must hold 2574.
    if (voxels.size() != layer * image.shape[0] * image.shape[1] * image.shape[2])
        throw std::invalid_argument(raw + " holds another number of voxels");
    StoreWriter writer(path, image, o);
    const char* next = voxels.data();
    for (std::uint64_t t = 0; t < image.shape[0]; ++t)
        for (std::uint64_t c = 0; c < image.shape[1]; ++c)
            for (std::uint64_t z = 0; z < image.shape[2]; z += slab) {
                // The last slab of a channel is cut to the layers left: 13 layers in slabs of 5 go
                // as 5, 5 and 3. The raw file has the same t, c, z order, so one pointer moving
                // forward is enough.
                const std::uint64_t count = std::min(slab, image.shape[2] - z);
                writer.write(t, c, z, count, next);
                next += count * layer;
            }
    // Must follow the last slab: a writer destroyed without it leaves no store.
    writer.finish();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "describe") {
            std::cout << describe(StoreReader(args[1]).description()).dump(2) << "\n";
        } else if (args.size() == 4 && args[0] == "read") {
            readLevel(args[1], std::stoul(args[2]), args[3]);
        } else if (args.size() >= 3 && args[0] == "write") {
            std::map<std::string, std::string> options;
            // Options start at 3, after the command, STORE and RAW.
            for (std::size_t i = 3; i < args.size(); ++i) {
                const bool flag = args[i] == "--index-at-start" || args[i] == "--big-endian";
                if (!flag && i + 1 >= args.size()) throw std::invalid_argument(args[i] + " without a value");
                const std::string& key = args[i];
                // A flag gets an empty value because writeStore asks only whether its key is
                // there. An option given twice keeps the last value.
                options[key] = flag ? "" : args[i + 1];
                i += flag ? 0 : 1;
            }
            writeStore(args[1], args[2], options);
        } else {
            std::cerr << "usage: store_tool describe STORE | read STORE LEVEL OUT | write STORE RAW OPTIONS...\n";
            // 2 tells a command line that fits no command from the 1 of a command that failed.
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
