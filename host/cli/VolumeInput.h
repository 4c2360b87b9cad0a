#pragma once

// The volume file that convert and info read, with the options that
// describe a raw file (--size, --type, --offset and --endian), those that
// choose one time point and channel of a file of several (--frame, --channel),
// one series of a folder of DICOM files (--series) and the level of a store
// (--level).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "voxels/VolumeFormats.h"

struct VolumeInput {
    std::vector<std::uint32_t> size;
    std::string type;
    std::optional<std::uint64_t> offset;
    std::optional<bool> bigEndian;
    std::uint32_t level = 0;
    std::optional<std::uint32_t> frame;
    std::optional<std::uint32_t> channel;
    std::optional<std::string> series;

    // Takes args[i] and its value when it is one of the raw file's options.
    bool takeOption(const std::vector<std::string>& args, std::size_t& i) {
        if (args[i] == "--size") {
            size = parseSize("--size", optionValue(args, i), 3);
        } else if (args[i] == "--type") {
            type = optionValue(args, i);
        } else if (args[i] == "--offset") {
            offset = parseOffset(optionValue(args, i));
        } else if (args[i] == "--endian") {
            bigEndian = parseEndian(optionValue(args, i));
        } else if (args[i] == "--level") {
            level = parseIndex("--level", optionValue(args, i));
        } else if (args[i] == "--frame") {
            frame = parseIndex("--frame", optionValue(args, i));
        } else if (args[i] == "--channel") {
            channel = parseIndex("--channel", optionValue(args, i));
        } else if (args[i] == "--series") {
            series = optionValue(args, i);
        } else {
            return false;
        }
        return true;
    }

    // A raw file is named by its options; --size and --type both, then.
    bool isRaw() const { return !size.empty() || !type.empty() || offset || bigEndian; }
    bool isComplete() const { return !isRaw() || (!size.empty() && !type.empty()); }

    std::unique_ptr<VolumeReader> open(const std::string& file) const {
        VolumeRequest request(file);
        request.level = level;
        request.frame = frame;
        request.channel = channel;
        request.series = series;
        if (isRaw()) {
            RawLayout& layout = request.raw.emplace();
            layout.width = size[0];
            layout.height = size[1];
            layout.depth = size[2];
            layout.type = parseVoxelType(type);
            layout.offset = offset.value_or(0);
            layout.bigEndian = bigEndian.value_or(false);
        }
        return openVolume(request);
    }

private:
    static bool parseEndian(const std::string& text) {
        if (text == "little") return false;
        if (text == "big") return true;
        throw std::invalid_argument("bad --endian '" + text + "': expected little or big");
    }

    static std::uint64_t parseOffset(const std::string& text) {
        const std::optional<std::uint64_t> value = parseWhole(text);
        if (!value) throw std::invalid_argument("bad --offset '" + text + "': expected a whole number of bytes");
        return *value;
    }

    // A 0-based index.
    static std::uint32_t parseIndex(const std::string& option, const std::string& text) {
        const std::optional<std::uint64_t> value = parseWhole(text);
        if (!value || *value > UINT32_MAX)
            throw std::invalid_argument("bad " + option + " '" + text + "': expected a whole number from 0");
        return std::uint32_t(*value);
    }
};
