#pragma once

// The OME-NGFF metadata of an image group: its axes, its multiscale levels
// with their scale and translation per axis, and the omero channels with
// their windows; read from a v2 group's .zattrs (NGFF 0.4 and before) or a
// v3 group's zarr.json (its "ome" attributes, NGFF 0.5), and written as them.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace store {

// The place of an axis among time, channel, z, y and x.
enum class AxisRole { T = 0, C = 1, Z = 2, Y = 3, X = 4 };
constexpr std::size_t kRoles = 5;

struct ImageAxis {
    std::string name;
    std::string type;  // "time", "channel", "space", another kind, or "" when not given
    std::string unit;  // "" when not given
    AxisRole role = AxisRole::X;
    // The anatomical direction a space axis runs towards ("left-to-right",
    // "anterior-to-posterior", ...); "" when not given or not anatomical.
    std::string orientation;
};

struct ImageLevel {
    std::string path;  // relative to the image group, checked to stay inside it; "" for the group itself
    // Per axis of the image, the scale and translation of the level's own
    // transformations followed by those of the whole multiscale.
    std::vector<double> scale;
    std::vector<double> translation;
};

struct ChannelWindow {
    std::string label;
    std::string color;  // six hexadecimal digits, or ""
    bool hasWindow = false;
    double start = 0, end = 0;  // the rendering window
    double min = 0, max = 0;    // the range of the data, when known
};

struct ImageMetadata {
    std::string version;  // "0.4", "0.5", ...; "" for a plain array
    std::string name;
    std::vector<ImageAxis> axes;
    std::vector<ImageLevel> levels;
    std::vector<ChannelWindow> channels;
    std::string downscaling;  // the multiscale's "type": "mean", "nearest", ...
};

// The image a group's metadata document describes (the text of .zattrs for
// zarrFormat 2, of zarr.json for 3); nothing when it has no "multiscales".
// Throws StoreError "<where>: <why>" for metadata that is there but not as
// the NGFF format has it, or that brickvis does not read.
std::optional<ImageMetadata> parseImageMetadata(const std::string& text, int zarrFormat, const std::string& where);

// A plain array of dimensions dimensions (2 to 5) as an image of one level
// (the array itself) with no scale: its axes are the last of t, c, z, y, x.
ImageMetadata plainArrayImage(std::size_t dimensions);

// Gives each axis its role: time first, then at most one channel (or axis of
// another kind), then two or three space axes, z, y and x in that order.
// Throws StoreError for axes in any other order.
void assignAxisRoles(std::vector<ImageAxis>& axes, const std::string& where);

// The group's metadata documents for an image: .zattrs text for zarrFormat 2
// (its .zgroup is groupText), zarr.json text for 3.
std::string imageMetadataText(const ImageMetadata& image, int zarrFormat);
std::string v2GroupText();

}  // namespace store
