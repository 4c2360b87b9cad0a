#pragma once

// The header of a brick file pair: an XML document with the volume's
// dimensions, its voxel spacing and the number of records in the brick file,
// its numbers written and read as the standard streams do.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "brickfile/PairNames.h"
#include "filesafety/Descriptor.h"
#include "math/Vector.h"
#include "xml/ErrorLine.h"
#include "xml/XmlElement.h"

namespace brickfile {

// ---- numbers in the header ----

inline std::string formatUnsigned(std::uint32_t value) { return std::to_string(value); }

// Default stream formatting: at most 6 significant digits, "1", "0.5", "1.23457e+08".
inline std::string formatFloat(float value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Stream extraction (leading white space skipped, the number ends where it
// cannot go on). A number out of range gives the extreme that extraction
// stores; only a text that holds no number at all gives the fallback.
template <typename Number>
Number parseNumber(const std::string& text, Number fallback) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    Number value{};
    in >> value;
    return !in.fail() || value != Number{} ? value : fallback;
}

inline std::uint32_t parseUnsigned(const std::string& text, std::uint32_t fallback) {
    return parseNumber<std::uint32_t>(text, fallback);
}
inline float parseFloat(const std::string& text, float fallback) { return parseNumber<float>(text, fallback); }

// ---- the header document ----

struct HeaderValues {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    Vector scale{1.0, 1.0, 1.0};
    std::uint32_t blocks = 0;
    // What makes the header unusable ("" when nothing does): a count written
    // with a minus sign, which extraction would wrap to a huge number.
    std::string problem;
};

// Headers are a few hundred bytes; anything far larger is not a header, and
// refusing it bounds the work of reading one.
constexpr std::size_t kMaxHeaderBytes = std::size_t(1) << 20;

inline XmlElement& firstChild(XmlElement& parent, const std::string& name, const std::string& text = "") {
    XmlElement fallback(name);
    fallback.text = text;
    return parent.child(fallback).first->second;
}

inline bool isNegativeNumber(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    return first != std::string::npos && text[first] == '-';
}

// A count of the header as an unsigned number; a negative one is noted as
// the header's problem.
inline std::uint32_t readCount(const std::string& text, const std::string& what, HeaderValues& v) {
    if (isNegativeNumber(text) && v.problem.empty()) v.problem = what + " is negative (" + text + ")";
    return parseUnsigned(text, 0);
}

// Reads the values with lookup-or-insert: what is missing is added to the tree
// with its default, and a text that is not a number takes the default too.
inline HeaderValues readHeaderValues(XmlElement& root) {
    HeaderValues v;
    XmlElement& size = firstChild(root, "size");
    const auto sizeOf = [&size, &v](const char* axis) {
        return readCount(size.attribute(XmlAttribute(axis, "0")).value, std::string("size ") + axis, v);
    };
    v.width = sizeOf("x");
    v.height = sizeOf("y");
    v.depth = sizeOf("z");
    XmlElement& scale = firstChild(root, "scale");
    const auto scaleOf = [&scale](const char* axis) {
        return parseFloat(scale.attribute(XmlAttribute(axis, formatFloat(1.0f))).value, 1.0f);
    };
    v.scale.x = scaleOf("x");
    v.scale.y = scaleOf("y");
    v.scale.z = scaleOf("z");
    v.blocks = readCount(firstChild(root, "blocks", "0").text, "blocks", v);
    return v;
}

// The document an exporter writes for a brick file named brickFileName.
inline XmlElement headerDocument(const HeaderValues& v, const std::string& brickFileName) {
    XmlElement root("volume");
    XmlElement& size = firstChild(root, "size");
    size.attribute(XmlAttribute("x", "")).value = formatUnsigned(v.width);
    size.attribute(XmlAttribute("y", "")).value = formatUnsigned(v.height);
    size.attribute(XmlAttribute("z", "")).value = formatUnsigned(v.depth);
    XmlElement& scale = firstChild(root, "scale");
    scale.attribute(XmlAttribute("x", "")).value = formatFloat(v.scale.x);
    scale.attribute(XmlAttribute("y", "")).value = formatFloat(v.scale.y);
    scale.attribute(XmlAttribute("z", "")).value = formatFloat(v.scale.z);
    firstChild(root, "blocks", formatUnsigned(v.blocks));
    firstChild(root, "filename", headerFilenameText(brickFileName));
    return root;
}

// The whole header, at most kMaxHeaderBytes; false after an error line.
inline bool readHeaderText(const filesafety::Descriptor& file, const std::string& name, std::string& text) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            brickvis::writeErrorLine("Cannot read header file: " + name);
            return false;
        }
        if (got == 0) return true;
        text.append(chunk, std::size_t(got));
        if (text.size() > kMaxHeaderBytes) {
            brickvis::writeErrorLine("Header file too large: " + name + " (more than " + std::to_string(kMaxHeaderBytes) +
                           " bytes)");
            return false;
        }
    }
}

}  // namespace brickfile
