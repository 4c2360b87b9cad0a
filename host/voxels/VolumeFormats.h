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
// folder whose format its name tells. A file of several time points or
// channels is read whole unless frame and channel (0-based) choose one.
struct VolumeRequest {
    VolumeRequest(std::string file = "", std::optional<RawLayout> layout = std::nullopt)
        : path(std::move(file)), raw(std::move(layout)) {}

    std::string path;
    std::optional<RawLayout> raw;
    // Of a store: the level of its pyramid (0, the finest, by default).
    std::uint32_t level = 0;
    // The time point and channel read of a file of several.
    std::optional<std::uint32_t> frame;
    std::optional<std::uint32_t> channel;
    // The series read of a folder of DICOM files of several.
    std::optional<std::string> series;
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
    // The name of the reader when it runs in a child process because its
    // library cannot be checked all the way (ContainedReader.h); none when
    // brickvis reads the format itself.
    const char* containedReader;
};

// Every format, in the order the usage and the refusal list them.
const std::vector<VolumeFormat>& volumeFormats();

// The reader of the requested file, chosen by its format. Refuses a name no
// format takes (std::invalid_argument, a usage error), a file that does not
// exist, a picture, and a file of a format read by name that is no regular
// file. Whatever the format, a left-handed grid has its z axis turned round
// (only z), the file's scaling of its values is applied (ReaderAdapters.h),
// and a frame or channel requested is the only one read; one the file does
// not hold is a usage error.
std::unique_ptr<VolumeReader> openVolume(const VolumeRequest& request);

// The reader of a format that runs in brickvis-reader, opened there from
// the arguments openVolume gives that program (ContainedReader.h).
std::unique_ptr<VolumeReader> openNamedFormatReader(const std::vector<std::string>& arguments);

// Refuses (std::runtime_error) a reader of more than one time point or
// channel, with one line that names them and the options that choose one:
// what makes one volume of a file needs one of each.
void requireOneVolume(const VolumeReader& reader, const std::string& path);

// True when openVolume takes the name without the raw layout: a name a
// format recognises (a picture's too, which it refuses) or a folder.
bool isVolumeFileName(const std::string& path);

// True when the name is a folder holding Zarr metadata (.zgroup, .zattrs,
// .zarray or zarr.json) or ends in .zarr.
bool isStoreName(const std::string& path);

// The inputs convert takes, as its usage lists them: lines of at most 79
// characters, indented by two.
std::string volumeFormatsUsage();
