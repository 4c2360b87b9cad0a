/*
 * Turns the NGFF metadata of a group into an ImageMetadata, and an ImageMetadata back into text.
 * Reading takes the version first, then axes, their roles, levels and channels: the version
 * decides whether the axes may be left out, and the number of axes fixes the length of every scale
 * and translation. A document without multiscales gives nothing, while malformed ones throw
 * through JsonDocument. Each level holds its transformations already merged with those of the
 * whole image, and writing puts out only that merged form.
 */
#include "store/ImageMetadata.h"

#include <algorithm>
#include <cmath>

#include "store/Json.h"
#include "store/StoreError.h"

namespace store {

namespace {

// Longer lists are refused before their entries are read. This also bounds the search for
// duplicate paths in parseLevels, which compares each level with all before it: at most 64 * 63 /
// 2 = 2016 comparisons.
constexpr std::size_t kMaxLevels = 64;
constexpr std::size_t kMaxChannels = 4096;
constexpr std::size_t kMaxPathBytes = 255;

// A dataset path names folders inside the image group: plain names joined by
// "/", never ".", "..", an absolute path or a name of Zarr's own.
bool isPlainRelativePath(const std::string& path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so that a trailing "/" yields an empty last
    // part and is refused: "a/" gives "a", then "". Without a further "/", end is the size and
    // start moves past it, which ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.compare(0, 2, "__") == 0 ||
            part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

// Absent and null both give "", so callers cannot tell them from an empty string; a value of
// another type fails.
std::string optionalString(const JsonDocument& doc, const Json& object, const std::string& key) {
    const Json* value = doc.optionalMember(object, key);
    return value && !value->is_null() ? doc.string(*value, "\"" + key + "\"") : std::string();
}

// The value of an axis's anatomical "orientation" ({"type": "anatomical",
// "value": ...}); "" without one, or for an orientation of another type.
std::string anatomicalOrientation(const JsonDocument& doc, const Json& axis) {
    const Json* orientation = doc.optionalMember(axis, "orientation");
    if (!orientation || orientation->is_null()) return "";
    doc.object(*orientation, "the \"orientation\" of an axis");
    if (optionalString(doc, *orientation, "type") != "anatomical") return "";
    return optionalString(doc, *orientation, "value");
}

// Reads names, types and units, but leaves every role at its default X. The caller must run
// assignAxisRoles on the result before using the roles.
std::vector<ImageAxis> parseAxes(const JsonDocument& doc, const Json& multiscale, const std::string& version) {
    const Json* axes = doc.optionalMember(multiscale, "axes");
    std::vector<ImageAxis> parsed;
    if (!axes) {
        // Before 0.3 every image had the five axes t, c, z, y, x.
        if (version != "0.1" && version != "0.2") doc.fail("the multiscale has no \"axes\"");
        // The types stay empty, so isSpace and isTime go by these names.
        for (const char* name : {"t", "c", "z", "y", "x"}) parsed.push_back({name, "", "", AxisRole::X, ""});
        return parsed;
    }
    doc.list(*axes, "\"axes\"", 2, kRoles);
    for (const Json& axis : *axes) {
        ImageAxis a;
        if (axis.is_string()) {
            a.name = axis.get<std::string>();  // 0.3 named the axes only
        } else {
            doc.object(axis, "each of \"axes\"");
            a.name = doc.string(doc.member(axis, "name"), "\"name\" of an axis");
            a.type = optionalString(doc, axis, "type");
            a.unit = optionalString(doc, axis, "unit");
            a.orientation = anatomicalOrientation(doc, axis);
        }
        if (a.name.empty()) doc.fail("an axis has an empty name");
        // Names must be unique within the image; the list holds at most five, so a plain search
        // does.
        for (const ImageAxis& before : parsed)
            if (before.name == a.name) doc.fail("two axes are named \"" + a.name + "\"");
        parsed.push_back(a);
    }
    return parsed;
}

// One scale and one translation per axis, with the scale applied first: position = index * scale +
// translation.
struct Transform {
    std::vector<double> scale;
    std::vector<double> translation;
};

// A list of coordinate transformations: one scale, then at most one
// translation; identities are passed over.
Transform parseTransforms(const JsonDocument& doc, const Json& list, std::size_t dimensions, const std::string& what) {
    doc.list(list, what, 0, 8);
    // An empty list, or one of identities alone, leaves scale 1 and translation 0 on every axis.
    Transform t{std::vector<double>(dimensions, 1.0), std::vector<double>(dimensions, 0.0)};
    bool scaled = false, translated = false;
    for (const Json& entry : list) {
        doc.object(entry, "each of " + what);
        const std::string type = doc.string(doc.member(entry, "type"), "\"type\" of a transformation");
        if (type == "identity") continue;
        if (entry.contains("path")) doc.fail("transformations stored as arrays are not supported");
        // A scale after a translation is refused, because it would have to scale that translation
        // as well. A translation without a scale before it is taken with scale 1.
        if (type == "scale" && !scaled && !translated) {
            t.scale = doc.numberList(doc.member(entry, "scale"), "\"scale\"", dimensions);
            for (const double s : t.scale)
                if (!(s > 0)) doc.fail("each of \"scale\" must be a positive number");
            scaled = true;
        } else if (type == "translation" && !translated) {
            t.translation = doc.numberList(doc.member(entry, "translation"), "\"translation\"", dimensions);
            translated = true;
        } else {
            doc.fail(what + " must be one scale, then at most one translation");
        }
    }
    return t;
}

// Keeps the levels in the order of the document. Each must have a path of its own, and every
// transformation must have exactly one number per axis.
std::vector<ImageLevel> parseLevels(const JsonDocument& doc, const Json& multiscale, std::size_t dimensions) {
    const Json& datasets = doc.list(doc.member(multiscale, "datasets"), "\"datasets\"", 1, kMaxLevels);
    Transform whole{std::vector<double>(dimensions, 1.0), std::vector<double>(dimensions, 0.0)};
    if (const Json* transforms = doc.optionalMember(multiscale, "coordinateTransformations"))
        whole = parseTransforms(doc, *transforms, dimensions, "\"coordinateTransformations\" of the multiscale");
    std::vector<ImageLevel> levels;
    for (const Json& dataset : datasets) {
        doc.object(dataset, "each of \"datasets\"");
        ImageLevel level;
        level.path = doc.string(doc.member(dataset, "path"), "\"path\" of a dataset");
        if (!isPlainRelativePath(level.path))
            doc.fail("dataset path \"" + level.path + "\" is not a plain path inside the image");
        for (const ImageLevel& before : levels)
            if (before.path == level.path) doc.fail("two datasets have the path \"" + level.path + "\"");
        Transform own{std::vector<double>(dimensions, 1.0), std::vector<double>(dimensions, 0.0)};
        if (const Json* transforms = doc.optionalMember(dataset, "coordinateTransformations"))
            own = parseTransforms(doc, *transforms, dimensions, "\"coordinateTransformations\" of a dataset");
        // Applies the level's own transformation first, then the whole image's: (i * own.scale +
        // own.translation) * whole.scale + whole.translation. With own scale 2 and translation
        // 0.5, and whole scale 3 and translation 10, the level gets scale 6 and translation 0.5 *
        // 3 + 10 = 11.5.
        for (std::size_t i = 0; i < dimensions; ++i) {
            level.scale.push_back(own.scale[i] * whole.scale[i]);
            level.translation.push_back(own.translation[i] * whole.scale[i] + whole.translation[i]);
        }
        levels.push_back(level);
    }
    return levels;
}

// Without "omero" or its "channels" the result is empty, which is no error. The number of channels
// is not compared with the image's channel axis, whose length is not known here.
std::vector<ChannelWindow> parseOmero(const JsonDocument& doc, const Json* omero) {
    std::vector<ChannelWindow> channels;
    if (!omero) return channels;
    doc.object(*omero, "\"omero\"");
    const Json* list = doc.optionalMember(*omero, "channels");
    if (!list) return channels;
    doc.list(*list, "\"channels\" of \"omero\"", 0, kMaxChannels);
    for (const Json& entry : *list) {
        doc.object(entry, "each of \"channels\"");
        ChannelWindow c;
        c.label = optionalString(doc, entry, "label");
        c.color = optionalString(doc, entry, "color");
        // A window must have both start and end; hasWindow tells a missing window from one that
        // runs from 0 to 0.
        if (const Json* window = doc.optionalMember(entry, "window")) {
            doc.object(*window, "\"window\" of a channel");
            c.hasWindow = true;
            c.start = doc.number(doc.member(*window, "start"), "\"start\" of a window");
            c.end = doc.number(doc.member(*window, "end"), "\"end\" of a window");
            const Json* min = doc.optionalMember(*window, "min");
            const Json* max = doc.optionalMember(*window, "max");
            // A missing min or max falls back to the matching end of the rendering window.
            c.min = min ? doc.number(*min, "\"min\" of a window") : c.start;
            c.max = max ? doc.number(*max, "\"max\" of a window") : c.end;
        }
        channels.push_back(c);
    }
    return channels;
}

// A given type wins over the name: an axis "x" of type "channel" is no space axis. The name counts
// only when the type is empty, as with axes given as bare strings.
bool isSpace(const ImageAxis& axis) {
    return axis.type == "space" || (axis.type.empty() && (axis.name == "x" || axis.name == "y" || axis.name == "z"));
}
bool isTime(const ImageAxis& axis) { return axis.type == "time" || (axis.type.empty() && axis.name == "t"); }

std::string axisNames(const std::vector<ImageAxis>& axes) {
    std::string names;
    for (const ImageAxis& axis : axes) names += (names.empty() ? "" : ", ") + axis.name;
    return names;
}

// The scale is always written, even when all ones; the translation only when some axis has one.
// The order matters, as parseTransforms refuses a scale after a translation.
OrderedJson transformsJson(const ImageLevel& level) {
    OrderedJson list = OrderedJson::array();
    list.push_back({{"type", "scale"}, {"scale", level.scale}});
    if (std::any_of(level.translation.begin(), level.translation.end(), [](double t) { return t != 0; }))
        list.push_back({{"type", "translation"}, {"translation", level.translation}});
    return list;
}

}  // namespace

void assignAxisRoles(std::vector<ImageAxis>& axes, const std::string& where) {
    const auto fail = [&] {
        throw StoreError(where + ": axes (" + axisNames(axes) +
                         ") are not a time axis, a channel axis and two or three space axes in that order");
    };
    // next is the first axis without a role yet; the optional time and channel axes move it on,
    // and whatever is left must be space.
    std::size_t next = 0;
    if (next < axes.size() && isTime(axes[next])) axes[next++].role = AxisRole::T;
    // A second time axis must not pass as the channel, hence the isTime test; it is then left over
    // and fails as a space axis.
    if (next < axes.size() && !isSpace(axes[next]) && !isTime(axes[next])) axes[next++].role = AxisRole::C;
    const std::size_t spaces = axes.size() - next;
    if (spaces < 2 || spaces > 3) fail();
    for (std::size_t i = next; i < axes.size(); ++i) {
        if (!isSpace(axes[i])) fail();
        // Counts back from the last axis, which is X. For c, y, x the index 1 gives 4 - 1 = 3,
        // which is Y, and index 2 gives X; with three space axes the first becomes Z. The position
        // decides, not the name.
        axes[i].role = static_cast<AxisRole>(int(AxisRole::X) - int(axes.size() - 1 - i));
    }
}

std::optional<ImageMetadata> parseImageMetadata(const std::string& text, int zarrFormat, const std::string& where) {
    const JsonDocument doc(where);
    const Json document = doc.parse(text);
    // Points into document, as do the pointers and references taken below, so document must
    // outlive them all; the image itself holds copies.
    const Json* attributes = &document;
    ImageMetadata image;
    if (zarrFormat == 3) {
        doc.integer(doc.member(document, "zarr_format"), "\"zarr_format\"", 3, 3);
        const Json* found = doc.optionalMember(document, "attributes");
        const Json* ome = found ? doc.optionalMember(doc.object(*found, "\"attributes\""), "ome") : nullptr;
        // A v3 group without "ome" is a valid group that is just no image, so this is not a
        // failure.
        if (!ome) return std::nullopt;
        attributes = &doc.object(*ome, "\"ome\"");
        image.version = optionalString(doc, *attributes, "version");
    }
    const Json* multiscales = doc.optionalMember(*attributes, "multiscales");
    if (!multiscales) return std::nullopt;
    doc.list(*multiscales, "\"multiscales\"", 1, 64);
    // Only the first multiscale is read; the others count towards the length of the list but are
    // not looked at.
    const Json& multiscale = doc.object(multiscales->front(), "each of \"multiscales\"");
    // Format 2 keeps the version inside the multiscale, format 3 beside it in "ome". It must be
    // set before parseAxes, which needs it when "axes" is missing.
    if (zarrFormat == 2) image.version = optionalString(doc, multiscale, "version");
    image.name = optionalString(doc, multiscale, "name");
    image.downscaling = optionalString(doc, multiscale, "type");
    image.axes = parseAxes(doc, multiscale, image.version);
    assignAxisRoles(image.axes, where);
    image.levels = parseLevels(doc, multiscale, image.axes.size());
    image.channels = parseOmero(doc, doc.optionalMember(*attributes, "omero"));
    return image;
}

ImageMetadata plainArrayImage(std::size_t dimensions) {
    ImageMetadata image;
    const char* const names[] = {"t", "c", "z", "y", "x"};
    // Takes the last names of the five, so 3 dimensions start at i = 2 and give z, y, x. The index
    // doubles as the AxisRole value, so names must keep the enum's order. More than five
    // dimensions would wrap the unsigned start.
    for (std::size_t i = kRoles - dimensions; i < kRoles; ++i)
        image.axes.push_back({names[i], i < 2 ? (i == 0 ? "time" : "channel") : "space", "", static_cast<AxisRole>(i), ""});
    // The empty path stands for the array itself; parseLevels never gives one, since it refuses
    // empty paths.
    image.levels.push_back({"", std::vector<double>(dimensions, 1.0), std::vector<double>(dimensions, 0.0)});
    return image;
}

// Members appear in the order they are set here, because OrderedJson keeps it. Optional strings
// are left out when empty, which reads back as "" again.
std::string imageMetadataText(const ImageMetadata& image, int zarrFormat) {
    OrderedJson multiscale;
    if (zarrFormat == 2) multiscale["version"] = image.version;
    if (!image.name.empty()) multiscale["name"] = image.name;
    OrderedJson axes = OrderedJson::array();
    for (const ImageAxis& axis : image.axes) {
        OrderedJson a{{"name", axis.name}, {"type", axis.type}};
        if (!axis.unit.empty()) a["unit"] = axis.unit;
        if (!axis.orientation.empty()) a["orientation"] = {{"type", "anatomical"}, {"value", axis.orientation}};
        axes.push_back(a);
    }
    multiscale["axes"] = axes;
    OrderedJson datasets = OrderedJson::array();
    for (const ImageLevel& level : image.levels)
        datasets.push_back({{"path", level.path}, {"coordinateTransformations", transformsJson(level)}});
    multiscale["datasets"] = datasets;
    if (!image.downscaling.empty()) multiscale["type"] = image.downscaling;
    OrderedJson attributes;
    if (zarrFormat == 3) attributes["version"] = image.version;
    // One image is written as a list with a single multiscale, the one that parseImageMetadata
    // reads.
    attributes["multiscales"] = OrderedJson::array({multiscale});
    if (!image.channels.empty()) {
        OrderedJson channels = OrderedJson::array();
        for (const ChannelWindow& c : image.channels) {
            // A channel without a color is written as white, so it reads back with "FFFFFF" rather
            // than "".
            OrderedJson entry{{"active", true}, {"coefficient", 1}, {"color", c.color.empty() ? "FFFFFF" : c.color},
                              {"family", "linear"}, {"inverted", false}, {"label", c.label}};
            if (c.hasWindow) entry["window"] = {{"start", c.start}, {"end", c.end}, {"min", c.min}, {"max", c.max}};
            channels.push_back(entry);
        }
        attributes["omero"] = {{"channels", channels}, {"rdefs", {{"model", "greyscale"}}}};
    }
    if (zarrFormat == 2) return attributes.dump(4) + "\n";
    const OrderedJson group{{"zarr_format", 3}, {"node_type", "group"}, {"attributes", {{"ome", attributes}}}};
    return group.dump(4) + "\n";
}

std::string v2GroupText() { return OrderedJson{{"zarr_format", 2}}.dump(4) + "\n"; }

}  // namespace store
