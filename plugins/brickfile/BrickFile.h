#pragma once

// The brick file pair: a binary brick file of little-endian records
// (x, y, z origin as uint32, then the brick's 512 level-0 cells) beside an XML
// header file holding the dimensions, the voxel spacing and the record count.

#include <cstdint>
#include <cstring>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "filesafety/FileNames.h"
#include "math/Vector.h"
#include "volume/Brick.h"
#include "xml/XmlElement.h"

namespace brickfile {

// ---- names ----

// The text of the header's "filename" element: the name after its last slash
// or backslash, the whole name without either. Only the header strips a
// backslash part; the file system never does.
inline std::string headerFilenameText(const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// The header beside a brick file: its name up to the last "." of its name in
// the folder, then ".xml"; ".xml" appended when that name has no ".". A "."
// in a folder name never counts, so the header stays in the same folder.
inline std::string headerFileName(const std::string& brickFileName) {
    const std::size_t dot = brickFileName.rfind('.');
    if (dot == std::string::npos || dot < filesafety::nameInFolderStart(brickFileName)) return brickFileName + ".xml";
    return brickFileName.substr(0, dot) + ".xml";
}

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

// ---- records ----

constexpr std::size_t kOriginBytes = 12;

template <typename Cell>
constexpr std::size_t kCellBytes = Brick<Cell>::kLevelZeroCells * sizeof(Cell);

template <typename Cell>
constexpr std::size_t kRecordBytes = kOriginBytes + kCellBytes<Cell>;

static_assert(kRecordBytes<DataCell> == 8204 && kRecordBytes<float> == 2060, "record lengths of the format");

constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline void storeLittleEndian(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t loadLittleEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Cells are 32-bit floats throughout; on a big-endian host every word is
// swapped in place, on a little-endian host the bytes are the file's already.
template <typename Cell>
void swapCellsToOrFromLittleEndian(Cell* cells) {
    static_assert(sizeof(Cell) % 4 == 0, "cells are made of 32-bit floats");
    if (kHostIsLittleEndian) return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(cells);
    for (std::size_t i = 0; i < kCellBytes<Cell>; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + i, &word, 4);
    }
}

struct Origin {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

inline void encodeOrigin(const Origin& o, unsigned char* bytes) {
    storeLittleEndian(o.x, bytes);
    storeLittleEndian(o.y, bytes + 4);
    storeLittleEndian(o.z, bytes + 8);
}

// ---- console ----

// "  " percent " %" and a carriage return, left in the stream buffer: the
// lines overwrite each other on a terminal and are not flushed one by one.
inline void writeProgressLine(std::ostream& out, std::uint32_t percent) { out << "  " << percent << " %\r"; }

}  // namespace brickfile
