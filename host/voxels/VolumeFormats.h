#pragma once

// The volume formats brickvis reads, in one table: each format's name, how
// a file of it is recognised, what it can hold and the reader that opens it
// (one file each in readers/, whatever library it reads with). convert and
// info open their files through it, and convert's usage and the refusal of
// a name no format takes list the formats from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxels/VolumeReader.h"

// How the voxels lie in a headerless raw file: width x height x depth
// voxels of the type after offset bytes, little- or big-endian.
struct RawLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    VoxelType type = VoxelType::U8;
    std::uint64_t offset = 0;
    bool bigEndian = false;
};

// A volume file to open: a raw file when its layout is given, else a file or
// folder whose format its name tells.
struct VolumeRequest {
    std::string path;
    std::optional<RawLayout> raw;
    // Of a store: the level of its pyramid (0, the finest, by default) and
    // the time point and channel, needed when it holds more than one.
    std::uint32_t level = 0;
    std::optional<std::uint32_t> frame = std::nullopt;
    std::optional<std::uint32_t> channel = std::nullopt;
};

// How the format of a file is told.
enum class Recognition {
    Suffix,      // the name ends in one of the format's suffixes, letter case ignored
    Folder,      // the name is a folder
    RawOptions,  // the file comes with its raw layout
    Store,       // the name is a folder holding Zarr metadata, or ends in .zarr
};

// What a file of the format holds, as brickvis reads it.
enum class Holds {
    Volume,   // a volume
    Picture,  // a 2D picture only, refused: a volume of them is a folder of slices
};

struct VolumeFormat;

// Opens the file of a request in the format; the format's name becomes the
// description's.
using OpenVolume = std::unique_ptr<VolumeReader> (*)(const VolumeRequest& request, const VolumeFormat& format);

struct VolumeFormat {
    const char* name;      // "NRRD": info's Format line and the messages name files so
    const char* listed;    // how convert's usage lists it ("multi-page TIFF"); none for a picture
    const char* expected;  // how a refused name is told of it, when not by its suffixes
    Recognition recognition;
    std::vector<std::string> suffixes;
    Holds holds;
    OpenVolume open;  // none for a picture
};

// Every format, in the order the usage and the refusal list them.
const std::vector<VolumeFormat>& volumeFormats();

// The reader of the requested file, chosen by its format. Refuses a name no
// format takes (std::invalid_argument, a usage error), a file that does not
// exist, a picture, and a file of a format read by name that is no regular
// file.
std::unique_ptr<VolumeReader> openVolume(const VolumeRequest& request);

// True when openVolume takes the name without the raw layout: a name a
// format recognises (a picture's too, which it refuses) or a folder.
bool isVolumeFileName(const std::string& path);

// True when the name is a folder holding Zarr metadata (.zgroup, .zattrs,
// .zarray or zarr.json) or ends in .zarr.
bool isStoreName(const std::string& path);

// The inputs convert takes, as its usage lists them: lines of at most 79
// characters, indented by two.
std::string volumeFormatsUsage();
