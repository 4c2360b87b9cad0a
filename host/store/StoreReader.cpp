/*
 * Finds the image in a folder, checks its levels and reads boxes of voxels from them. The
 * constructor does the finding and checking, and fills arrays_ and description_.levels in step, so
 * one level number serves both. Reading and naming files then only translate from the fixed axes
 * t, c, z, y, x to the axes the image has and leave the rest to ZarrArray. Trouble with the store
 * found here is thrown as StoreError, a caller's wrong box or level as a standard exception.
 */
#include "store/StoreReader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "store/Json.h"
#include "store/StoreError.h"
#include "store/ZarrArray.h"

namespace store {

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& why) { throw StoreError(where + ": " + why); }

// None stands for a folder in which no metadata file was found.
enum class NodeKind { None, Group, Array };

// A folder's Zarr metadata: its kind and the document that says more (a
// group's attributes, an array's metadata).
struct Node {
    int zarrFormat = 0;
    NodeKind kind = NodeKind::None;
    // Also handed to the parsers and used in errors, so that a message names the file at fault.
    std::string document;  // the file
    std::string text;
};

// Looks for zarr.json first, then .zarray, then .zgroup and .zattrs, and the first match decides.
// A folder with none of them comes back with zarrFormat 2 all the same, so callers must test kind
// before they trust the format.
Node readNode(const std::string& folder) {
    Node node;
    if (readMetadataFile(folder + "/zarr.json", node.text)) {
        node.zarrFormat = 3;
        node.document = folder + "/zarr.json";
        const JsonDocument doc(node.document);
        const Json object = doc.parse(node.text);
        // Called for its check alone; the value is dropped.
        doc.integer(doc.member(object, "zarr_format"), "\"zarr_format\"", 3, 3);
        const std::string type = doc.string(doc.member(object, "node_type"), "\"node_type\"");
        if (type != "group" && type != "array") doc.fail("\"node_type\" must be \"group\" or \"array\"");
        node.kind = type == "group" ? NodeKind::Group : NodeKind::Array;
        return node;
    }
    node.zarrFormat = 2;
    if (readMetadataFile(folder + "/.zarray", node.text)) {
        node.kind = NodeKind::Array;
        node.document = folder + "/.zarray";
        return node;
    }
    std::string group;
    const bool isGroup = readMetadataFile(folder + "/.zgroup", group);
    if (isGroup) {
        const JsonDocument doc(folder + "/.zgroup");
        doc.integer(doc.member(doc.parse(group), "zarr_format"), "\"zarr_format\"", 2, 2);
    }
    node.document = folder + "/.zattrs";
    // Either file makes a group: .zattrs alone is enough, and .zgroup alone gets "{}" so that the
    // attributes still parse as an object. The read has to stand left of the ||, since with
    // isGroup first the attributes of a folder with a .zgroup would not be read.
    if (readMetadataFile(node.document, node.text) || isGroup) {
        node.kind = NodeKind::Group;
        if (node.text.empty()) node.text = "{}";
    }
    return node;
}

ArrayMetadata parseArray(const Node& node) {
    return node.zarrFormat == 2 ? parseZarray(node.text, node.document) : parseArrayJson(node.text, node.document);
}

// A folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> childFolders(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat info {};
        // The test for a leading dot also drops "." and "..", which readdir returns too.
        if (name.empty() || name[0] == '.' || name.compare(0, 2, "__") == 0) continue;
        // lstat does not follow links, so a symbolic link to a folder is left out.
        if (::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) names.push_back(name);
    }
    // readdir promises no order; sorting keeps the list of names in findImage's message the same
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The image of a folder: the image group itself, a plain array, or the one
// image group among its child folders.
struct FoundImage {
    std::string folder;
    int zarrFormat = 2;
    ImageMetadata image;
};

std::optional<ImageMetadata> imageOfGroup(const Node& node) {
    if (node.kind != NodeKind::Group) return std::nullopt;
    return parseImageMetadata(node.text, node.zarrFormat, node.document);
}

// An array at the path is taken as a plain image, and a group with image metadata is taken as it
// is. Only a group without them has its child folders searched, one level deep, where plain arrays
// do not count as images.
FoundImage findImage(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail(path, "no such folder");
    if (!S_ISDIR(info.st_mode)) fail(path, "is not a folder");
    const Node node = readNode(path);
    if (node.kind == NodeKind::None) fail(path, "holds no Zarr store (no .zgroup, .zattrs, .zarray or zarr.json)");
    if (node.kind == NodeKind::Array) {
        const ArrayMetadata array = parseArray(node);
        if (array.dimensions() < 2 || array.dimensions() > kRoles)
            fail(node.document, "an array of " + std::to_string(array.dimensions()) + " dimensions is no image");
        return {path, node.zarrFormat, plainArrayImage(array.dimensions())};
    }
    if (std::optional<ImageMetadata> image = imageOfGroup(node)) return {path, node.zarrFormat, *image};
    std::vector<FoundImage> found;
    std::string names;
    // The search goes on after a first hit, so that several images are noticed and the message can
    // name them.
    for (const std::string& child : childFolders(path)) {
        const Node inner = readNode(path + "/" + child);
        if (std::optional<ImageMetadata> image = imageOfGroup(inner)) {
            found.push_back({path + "/" + child, inner.zarrFormat, *image});
            names += (names.empty() ? "" : ", ") + child;
        }
    }
    if (found.empty()) fail(path, "holds no image (no \"multiscales\" in its group or one folder down)");
    if (found.size() > 1)
        fail(path, "holds " + std::to_string(found.size()) + " images (" + names + "); name the folder of one");
    return found.front();
}

std::string codecText(const ByteCodec& codec) {
    switch (codec.kind) {
        case ByteCodecKind::Blosc: {
            // Indexed by the numeric value of shuffle, so the order of these texts must follow
            // that of its enumerators.
            static const char* const kShuffles[] = {"", " shuffle", " bitshuffle"};
            return "blosc " + codec.bloscCompressor + kShuffles[static_cast<int>(codec.shuffle)];
        }
        case ByteCodecKind::Zstd: return "zstd";
        case ByteCodecKind::Gzip: return "gzip";
        case ByteCodecKind::Zlib: return "zlib";
        case ByteCodecKind::Crc32c: break;
    }
    return "crc32c";
}

// Codecs are joined in their order, as in "zstd + crc32c"; an empty list reads "uncompressed".
std::string describeCoding(const ArrayMetadata& array) {
    std::string text;
    for (const ByteCodec& codec : array.chunkCoding().codecs) text += (text.empty() ? "" : " + ") + codecText(codec);
    if (text.empty()) text = "uncompressed";
    if (!array.sharding) return text;
    // Fastest axis first, as sizes are told: x, y, z.
    const std::vector<std::uint64_t> counts = array.sharding->chunksPerShard(array.gridShape);
    std::string perShard;
    // Walks the counts backwards: 1, 2, 4 along z, y, x becomes "4x2x1".
    for (auto n = counts.rbegin(); n != counts.rend(); ++n) perShard += (perShard.empty() ? "" : "x") + std::to_string(*n);
    return "shards of " + perShard + " chunks, " + text;
}

// The count of dimensions is compared first because the loop below, and levelOf after it, index
// the array's dimensions by the position of an axis. An array without dimension names passes,
// since names are compared only where given.
void checkLevel(const ArrayMetadata& array, const ArrayMetadata& first, const ImageMetadata& image,
                const std::string& where) {
    if (array.dimensions() != image.axes.size())
        fail(where, "has " + std::to_string(array.dimensions()) + " dimensions for " +
                        std::to_string(image.axes.size()) + " axes");
    if (array.type != first.type)
        fail(where, std::string("holds ") + dataTypeName(array.type) + " voxels, the first level " +
                        dataTypeName(first.type));
    if (array.dimensionNames.empty()) return;
    for (std::size_t i = 0; i < image.axes.size(); ++i)
        if (array.dimensionNames[i] != image.axes[i].name)
            fail(where, "names dimension " + std::to_string(i) + " \"" + array.dimensionNames[i] + "\", its axis \"" +
                            image.axes[i].name + "\"");
}

// Fills every role with a neutral value, then overwrites those the image has, moving from the
// store's axis order to role order. A y, x array of 512 x 640 gets the shape 1, 1, 1, 512, 640.
// Needs an array that checkLevel has accepted.
StoreLevel levelOf(const ImageLevel& level, const ArrayMetadata& array, const std::vector<ImageAxis>& axes) {
    StoreLevel s;
    s.path = level.path;
    s.shape.fill(1);
    s.chunks.fill(1);
    s.files.fill(1);
    s.scale.fill(1.0);
    s.translation.fill(0.0);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const std::size_t role = static_cast<std::size_t>(axes[i].role);
        s.shape[role] = array.shape[i];
        s.chunks[role] = array.chunkShape()[i];
        s.files[role] = array.gridShape[i];
        s.scale[role] = level.scale[i];
        s.translation[role] = level.translation[i];
    }
    return s;
}

}  // namespace

std::uint64_t StoreLevel::voxels() const {
    std::uint64_t n = 1;
    for (const std::uint64_t extent : shape) n *= extent;
    return n;
}

bool StoreDescription::hasAxis(AxisRole role) const {
    return std::any_of(axes.begin(), axes.end(), [role](const ImageAxis& a) { return a.role == role; });
}

std::string StoreDescription::unit(AxisRole role) const {
    for (const ImageAxis& axis : axes)
        if (axis.role == role) return axis.unit;
    return "";
}

std::string StoreDescription::orientation(AxisRole role) const {
    for (const ImageAxis& axis : axes)
        if (axis.role == role) return axis.orientation;
    return "";
}

StoreReader::StoreReader(const std::string& path) {
    const FoundImage found = findImage(path);
    const ImageMetadata& image = found.image;
    description_.path = found.folder;
    description_.zarrFormat = found.zarrFormat;
    description_.ngffVersion = image.version;
    description_.name = image.name;
    description_.axes = image.axes;
    description_.channels = image.channels;
    for (const ImageLevel& level : image.levels) {
        // An empty level path means the image's folder is itself the array.
        const std::string folder = found.folder + (level.path.empty() ? "" : "/" + level.path);
        const Node node = readNode(folder);
        // A level folder that is absent or without metadata has kind None and is refused here too,
        // as is one in the other Zarr format.
        if (node.kind != NodeKind::Array || node.zarrFormat != found.zarrFormat)
            fail(folder, std::string("holds no Zarr v") + (found.zarrFormat == 2 ? "2" : "3") + " array");
        ArrayMetadata array = parseArray(node);
        // The first level is compared with itself and so sets the voxel type that later levels
        // must match.
        checkLevel(array, arrays_.empty() ? array : arrays_.front().metadata(), image, node.document);
        description_.levels.push_back(levelOf(level, array, image.axes));
        // Moves array away, so the check and levelOf above must come before it.
        arrays_.emplace_back(folder, std::move(array));
    }
    // Relies on the image having at least one level, as front() needs an element.
    description_.type = arrays_.front().metadata().type;
    description_.coding = describeCoding(arrays_.front().metadata());
}

// Defaulted here and not in the header, which only declares ZarrArray: destroying or moving the
// vector of them needs the complete type.
StoreReader::~StoreReader() = default;
StoreReader::StoreReader(StoreReader&&) noexcept = default;

// Drops the axes the image lacks: for a z, y, x image, offset 0, 0, 5, 0, 0 and size 1, 1, 1, 64,
// 64 become 5, 0, 0 and 1, 64, 64. The result is in role order, so it fits the array only when the
// image's axes stand in that order too. Whether the box lies inside the level is not tested here.
void StoreReader::read(std::size_t level, const StoreBox& box, void* voxels, bool inParallel) const {
    if (level >= arrays_.size()) throw std::invalid_argument("no level " + std::to_string(level));
    std::vector<std::uint64_t> offset, size;
    for (std::size_t role = 0; role < kRoles; ++role) {
        if (description_.hasAxis(static_cast<AxisRole>(role))) {
            offset.push_back(box.offset[role]);
            size.push_back(box.size[role]);
        } else if (box.offset[role] != 0 || box.size[role] != 1) {
            throw std::invalid_argument("a box along an axis the image does not have");
        }
    }
    arrays_[level].read(offset, size, voxels, inParallel);
}

// Entries of fileIndex for axes the image lacks are ignored, where read would throw. An unknown
// level throws std::out_of_range from at().
std::string StoreReader::filePath(std::size_t level, const Extents& fileIndex) const {
    std::vector<std::uint64_t> gridIndex;
    for (std::size_t role = 0; role < kRoles; ++role)
        if (description_.hasAxis(static_cast<AxisRole>(role))) gridIndex.push_back(fileIndex[role]);
    const ZarrArray& array = arrays_.at(level);
    return array.folder() + "/" + chunkKey(array.metadata(), gridIndex);
}

}  // namespace store
