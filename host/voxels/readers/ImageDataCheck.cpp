/*
 * Walks the XML of a VTK image data file tag by tag, then weighs what it declares against the
 * bytes the file holds, throwing at the first mismatch. checkImageDataStructure takes tags from
 * nextTag, which reads through Bytes, and gathers the layout, the extents and the data arrays on
 * the way. The walk stops where appended data starts, since what follows need not be XML. Pieces
 * and arrays are checked after the walk, because arrays are declared before the appended data they
 * point into. No voxel is decoded: the checks compare lengths and, for raw appended data, read the
 * block headers.
 */
#include "voxels/readers/ImageDataCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "volume/MemoryBudget.h"
#include "voxels/readers/BoundedInflate.h"
#include "voxels/readers/DeclaredValues.h"

namespace {

// Bounds the memory one attribute value can take; without it, a quote that is never closed would
// gather the rest of the file into a string.
constexpr std::size_t kMostAttributeBytes = std::size_t(1) << 16;
// Used twice in extentOf: as the largest magnitude of an extent's bound, and as the most voxels
// between an axis's two bounds.
constexpr std::int64_t kMostAxisVoxels = std::int64_t(1) << 31;

// Throws and never returns, which lets bytesOfType end in a call to it without returning a value.
[[noreturn]] void refuse(const CheckedFile& file, const std::string& why) {
    throw std::runtime_error("cannot read " + file.path() + ": its VTK image data is damaged (" + why + ")");
}

// The file's bytes one at a time, read a piece at a time.
class Bytes {
public:
    // Keeps a reference, so the file must outlive this object.
    explicit Bytes(const CheckedFile& file) : file_(file) {}

    bool atEnd() {
        fill();
        return next_ == piece_.size();
    }
    // Gives '\0' at the end of the file, which a zero byte in the file also gives; loops that must
    // tell the two apart ask atEnd() first.
    char peek() {
        fill();
        return next_ < piece_.size() ? piece_[next_] : '\0';
    }
    // At the end it returns '\0' and stays where it is, so a comparison with an expected character
    // fails there and the caller refuses the file.
    char take() {
        const char c = peek();
        if (next_ < piece_.size()) ++next_;
        return c;
    }
    // The position in the file of the next byte to be taken: the start of the piece in memory plus
    // the bytes already taken from it.
    std::uint64_t offset() const { return start_ + next_; }
    const CheckedFile& file() const { return file_; }

private:
    void fill() {
        // Reads only once the piece in memory is used up and the file goes on after it. start_
        // moves by the old piece's size before piece_ is replaced, which keeps offset() right
        // across the boundary: after a first piece of 1048576 bytes, start_ is 1048576 and next_
        // is 0 again.
        if (next_ < piece_.size() || start_ + piece_.size() >= file_.length()) return;
        start_ += piece_.size();
        piece_ = file_.readUpTo(start_, std::size_t(1) << 20);
        next_ = 0;
    }

    const CheckedFile& file_;
    std::string piece_;
    std::size_t next_ = 0;
    std::uint64_t start_ = 0;
};

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closes = false;      // </name>
    bool empty = false;       // <name ... />
    std::uint64_t contentStart = 0;  // just after the tag
};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

void skipSpace(Bytes& in) {
    while (!in.atEnd() && (in.peek() == ' ' || in.peek() == '\t' || in.peek() == '\n' || in.peek() == '\r')) in.take();
}

// Stops after 256 characters and leaves the rest unread. After a tag's name, nextTag takes that
// rest for an attribute's key; after a key, it finds a character where '=' must stand and refuses.
std::string nameOf(Bytes& in) {
    std::string name;
    while (!in.atEnd() && isNameChar(in.peek()) && name.size() < 256) name += in.take();
    return name;
}

// Skips to the end of a comment, a declaration or a processing instruction.
void skipUntil(Bytes& in, const std::string& end) {
    // A sliding window over the last end.size() characters, so the search keeps no more than that
    // in memory and also finds an end that straddles two pieces of the file.
    std::string seen;
    while (!in.atEnd()) {
        seen += in.take();
        if (seen.size() > end.size()) seen.erase(0, 1);
        if (seen == end) return;
    }
    refuse(in.file(), "it ends inside its XML");
}

// The next tag after content (which is skipped); false at the end.
bool nextTag(Bytes& in, Element& element, std::uint64_t& characters) {
    // Counts the characters since the previous tag that are not white space. For a closing
    // DataArray tag this is the length of its inline text, which checkArray later weighs against
    // the number of values.
    characters = 0;
    for (;;) {
        while (!in.atEnd() && in.peek() != '<') {
            const char c = in.take();
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') ++characters;
        }
        if (in.atEnd()) return false;
        in.take();
        if (in.peek() == '?') {
            skipUntil(in, "?>");
            continue;
        }
        if (in.peek() == '!') {
            skipUntil(in, ">");
            continue;
        }
        break;
    }
    // The caller passes the same Element for the whole walk, so the last tag's attributes and
    // flags must be cleared; otherwise emplace below would find old keys and report them as
    // duplicates.
    element = Element();
    if (in.peek() == '/') {
        in.take();
        element.closes = true;
    }
    element.name = nameOf(in);
    if (element.name.empty()) refuse(in.file(), "a tag without a name at byte " + std::to_string(in.offset()));
    for (;;) {
        skipSpace(in);
        if (in.atEnd()) refuse(in.file(), "it ends inside a tag");
        if (in.peek() == '>') {
            in.take();
            break;
        }
        if (in.peek() == '/') {
            in.take();
            // A slash inside a tag must be followed at once by '>', so "/ >" is refused.
            if (in.take() != '>') refuse(in.file(), "a damaged tag " + element.name);
            element.empty = true;
            break;
        }
        const std::string key = nameOf(in);
        skipSpace(in);
        if (key.empty() || in.take() != '=') refuse(in.file(), "a damaged attribute in tag " + element.name);
        skipSpace(in);
        const char quote = in.take();
        if (quote != '"' && quote != '\'') refuse(in.file(), "a damaged attribute in tag " + element.name);
        std::string value;
        // A value ends at the kind of quote that opened it, so the other kind may stand inside it.
        // If the file ends first, the loop stops and the next round refuses it as ending inside a
        // tag.
        while (!in.atEnd() && in.peek() != quote) {
            if (value.size() == kMostAttributeBytes) refuse(in.file(), "an attribute of more than 64 KB");
            value += in.take();
        }
        in.take();
        // emplace leaves an existing key alone and says so, which is how a repeated attribute is
        // caught rather than one of its values being silently picked.
        if (!element.attributes.emplace(key, value).second) refuse(in.file(), "two " + key + " attributes in " + element.name);
    }
    element.contentStart = in.offset();
    return true;
}

using Extent = std::array<std::int64_t, 6>;

// Reads six whole numbers, a first and a last index for x, y and z, both inclusive. Negative
// indices are allowed: "-5 5" on an axis is 11 voxels. A missing attribute arrives as empty text,
// gives no six words and is refused.
Extent extentOf(const CheckedFile& file, const std::string& text) {
    const std::vector<std::string> words = wordsOf(text);
    Extent extent{};
    if (words.size() != 6) refuse(file, "extent " + text);
    for (int i = 0; i < 6; ++i) {
        const std::string& w = words[std::size_t(i)];
        // parseCount gets the digits without their sign. The magnitude is bounded before the cast,
        // so neither the negation nor the subtraction of two bounds below can overflow 64 bits.
        const std::optional<std::uint64_t> magnitude = parseCount(w[0] == '-' ? w.substr(1) : w);
        if (!magnitude || *magnitude > std::uint64_t(kMostAxisVoxels)) refuse(file, "extent " + text);
        extent[std::size_t(i)] = w[0] == '-' ? -std::int64_t(*magnitude) : std::int64_t(*magnitude);
    }
    for (int axis = 0; axis < 3; ++axis)
        if (extent[2 * axis + 1] < extent[2 * axis] || extent[2 * axis + 1] - extent[2 * axis] >= kMostAxisVoxels)
            refuse(file, "extent " + text);
    return extent;
}

std::uint64_t pointsOf(const Extent& e) {
    // Bounds are inclusive, hence the + 1: the extent 0 9 0 4 0 0 has 10 * 5 * 1 = 50 points.
    std::uint64_t points = 1;
    for (int axis = 0; axis < 3; ++axis) points = brickvis::multiplyBytes(points, std::uint64_t(e[2 * axis + 1] - e[2 * axis] + 1));
    return points;
}

// A data array as the XML declares it.
struct DataArray {
    // A copy of the tag's attributes, since the Element they came from is reset for the next tag
    // while the array is checked after the walk.
    std::map<std::string, std::string> attributes;
    std::uint64_t tuples = 0;
    std::uint64_t characters = 0;  // of its inline content, spaces left out
};

// A missing attribute and an empty one both give an empty string, so callers treat them alike.
std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

std::size_t bytesOfType(const CheckedFile& file, const std::string& type) {
    if (type == "Int8" || type == "UInt8" || type == "Char" || type == "UnsignedChar") return 1;
    if (type == "Int16" || type == "UInt16") return 2;
    if (type == "Int32" || type == "UInt32" || type == "Float32") return 4;
    if (type == "Int64" || type == "UInt64" || type == "Float64") return 8;
    refuse(file, "a data array of type " + type.substr(0, 40));
}

// What the whole file says of its layout.
struct Layout {
    std::size_t headerBytes = 4;  // UInt32 or UInt64 block headers
    bool bigEndian = false;
    bool compressed = false;
    std::optional<std::uint64_t> appendedStart;
    bool appendedRaw = true;
};

std::uint64_t headerValue(const CheckedFile& file, const Layout& layout, std::uint64_t at) {
    // Builds the value from the most significant byte down, whatever the order of the host. The
    // little-endian bytes 01 02 00 00 are taken from the last to the first and give 0x0201, that
    // is 513.
    unsigned char bytes[8] = {};
    file.readAt(at, bytes, layout.headerBytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < layout.headerBytes; ++i) {
        const std::size_t b = layout.bigEndian ? i : layout.headerBytes - 1 - i;
        value = value << 8 | bytes[b];
    }
    return value;
}

// The appended bytes of an array at at: its header and the bytes it names.
void checkAppendedRaw(const CheckedFile& file, const Layout& layout, const std::string& name, std::uint64_t at,
                      std::uint64_t bytes) {
    const std::uint64_t h = layout.headerBytes, length = file.length();
    const auto short_ = [&](const std::string& what) {
        refuse(file, "the appended " + what + " of array " + name + " reach beyond the file's end");
    };
    // Comparing what is left after at, rather than at + h with the length, cannot wrap round for a
    // huge offset; the first test must come before the subtraction.
    if (at > length || length - at < h) short_("header");
    if (!layout.compressed) {
        const std::uint64_t declared = headerValue(file, layout, at);
        if (declared != bytes)
            refuse(file, "array " + name + " declares " + std::to_string(declared) + " bytes for its " +
                             std::to_string(bytes));
        if (length - at - h < bytes) short_(std::to_string(bytes) + " bytes");
        return;
    }
    if (length - at < 3 * h) short_("compression header");
    const std::uint64_t blocks = headerValue(file, layout, at), blockSize = headerValue(file, layout, at + h),
                        last = headerValue(file, layout, at + 2 * h);
    // The header is three values followed by a compressed size for each block. The test above
    // guarantees room for three, so the subtraction does not go below zero, and this one bounds
    // the loop over the blocks by the file's own length.
    if (blocks > (length - at) / h - 3) short_("compression header of " + std::to_string(blocks) + " blocks");
    // All blocks but the last are full, and a last size of 0 means that it is full too. With 3
    // blocks of 32768 bytes and a last of 1000, this is 2 * 32768 + 1000 = 66536.
    const std::uint64_t uncompressed =
        blocks == 0 ? 0 : brickvis::addBytes(brickvis::multiplyBytes(blocks - 1, blockSize), last ? last : blockSize);
    if (uncompressed != bytes || (last > blockSize))
        refuse(file, "the compression header of array " + name + " declares " + std::to_string(uncompressed) +
                         " bytes for its " + std::to_string(bytes));
    std::uint64_t compressed = 0;
    for (std::uint64_t block = 0; block < blocks;) {
        const std::uint64_t count = std::min<std::uint64_t>(blocks - block, 1 << 16);
        for (std::uint64_t i = 0; i < count; ++i)
            compressed = brickvis::addBytes(compressed, headerValue(file, layout, at + (3 + block + i) * h));
        block += count;
    }
    // The block count was checked against the file's length, so data is at most length and the
    // subtraction below cannot wrap.
    const std::uint64_t data = at + (3 + blocks) * h;
    if (compressed > length - data) short_(std::to_string(compressed) + " compressed bytes");
    if (compressed < leastCompressedBytes(bytes)) refuse(file, "the compressed bytes of array " + name + " cannot hold its " + std::to_string(bytes));
}

void checkArray(const CheckedFile& file, const Layout& layout, const DataArray& array) {
    const std::string name = attribute(array.attributes, "Name").substr(0, 40);
    const std::size_t size = bytesOfType(file, attribute(array.attributes, "type"));
    // An array that names no number of components has one per tuple.
    std::uint64_t components = 1;
    const std::string componentText = attribute(array.attributes, "NumberOfComponents");
    if (!componentText.empty()) {
        const std::optional<std::uint64_t> given = parseCount(componentText);
        if (!given || *given == 0 || *given > (1 << 16)) refuse(file, "array " + name + " of " + componentText + " components");
        components = *given;
    }
    const std::uint64_t values = brickvis::multiplyBytes(array.tuples, components);
    const std::uint64_t bytes = brickvis::multiplyBytes(values, size);
    // A product at the top of the 64-bit range is taken as one that does not fit, and refused
    // before it is compared with any length.
    if (bytes == UINT64_MAX) refuse(file, "array " + name + " of more than 2^64 bytes");
    const std::string format = attribute(array.attributes, "format");
    const auto tooFew = [&](const std::string& what) {
        refuse(file, "array " + name + " holds " + what + ", too few for its " + std::to_string(values) + " values");
    };
    if (format == "ascii") {
        // A value in text takes at least one character, so fewer characters than values cannot be
        // enough. This is a lower bound; the numbers themselves are not parsed here.
        if (array.characters < values) tooFew(std::to_string(array.characters) + " characters");
    } else if (format == "binary") {
        // Base64 turns four characters into three bytes: 400 characters hold at most 300.
        // Compressed data is held to the least size its decoded bytes could shrink to.
        const std::uint64_t decoded = array.characters / 4 * 3;
        if (decoded < (layout.compressed ? leastCompressedBytes(bytes) : bytes)) tooFew(std::to_string(decoded) + " bytes");
    } else if (format == "appended") {
        const std::optional<std::uint64_t> offset = parseCount(attribute(array.attributes, "offset"));
        if (!offset || !layout.appendedStart) refuse(file, "array " + name + " lies in no appended data");
        const std::uint64_t at = brickvis::addBytes(*layout.appendedStart, *offset);
        if (layout.appendedRaw) {
            checkAppendedRaw(file, layout, name, at, bytes);
        } else {
            // For base64 the whole rest of the file counts as room, an upper bound on what the
            // array can hold. An offset at or past the end leaves 0, which also keeps the
            // subtraction from wrapping.
            const std::uint64_t left = at < file.length() ? (file.length() - at) / 4 * 3 : 0;
            if (left < (layout.compressed ? leastCompressedBytes(bytes) : bytes)) tooFew(std::to_string(left) + " bytes");
        }
    } else {
        refuse(file, "array " + name + " in the format " + format.substr(0, 40));
    }
}

// Pieces inside the whole extent that cover it once: their voxels add up to
// its voxels and no two of them meet.
void checkPieces(const CheckedFile& file, const Extent& whole, const std::vector<Extent>& pieces) {
    std::uint64_t points = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis)
            if (pieces[i][2 * axis] < whole[2 * axis] || pieces[i][2 * axis + 1] > whole[2 * axis + 1])
                refuse(file, "a piece lies outside its whole extent");
        for (std::size_t j = 0; j < i; ++j) {
            bool meet = true;
            for (int axis = 0; axis < 3; ++axis)
                meet = meet && pieces[i][2 * axis] <= pieces[j][2 * axis + 1] && pieces[j][2 * axis] <= pieces[i][2 * axis + 1];
            if (meet) refuse(file, "two of its pieces overlap");
        }
        points = brickvis::addBytes(points, pointsOf(pieces[i]));
    }
    // With the pieces inside the whole and apart from each other, equal sums mean that no voxel is
    // left out.
    if (points != pointsOf(whole)) refuse(file, "its pieces cover " + std::to_string(points) + " of its " + std::to_string(pointsOf(whole)) + " voxels");
}

std::uint64_t cellsOf(const Extent& e) {
    std::uint64_t cells = 1;
    // An axis has one cell fewer than points, but a flat axis still counts as one layer: the
    // extent 0 9 0 4 0 0 has 9 * 4 * 1 = 36 cells.
    for (int axis = 0; axis < 3; ++axis) cells = brickvis::multiplyBytes(cells, std::uint64_t(std::max<std::int64_t>(1, e[2 * axis + 1] - e[2 * axis])));
    return cells;
}

}  // namespace

void checkImageDataStructure(const CheckedFile& file) {
    Bytes in(file);
    Layout layout;
    // The names of the elements not yet closed, innermost last; a closing tag must match the last
    // one.
    std::vector<std::string> open;
    std::vector<DataArray> arrays;
    std::optional<Extent> whole;
    std::vector<Extent> pieces;
    std::string section;  // PointData, CellData or FieldData
    std::size_t elements = 0;
    bool sawFile = false;
    Element element;
    for (std::uint64_t characters = 0; nextTag(in, element, characters);) {
        if (element.closes) {
            if (open.empty() || open.back() != element.name) refuse(file, "a closing tag " + element.name.substr(0, 40) + " that closes nothing open");
            // A DataArray can be open only after one was added to arrays, so back() is valid here.
            if (element.name == "DataArray") arrays.back().characters = characters;
            if (element.name == section) section.clear();
            open.pop_back();
            continue;
        }
        if (++elements > kMostElements) refuse(file, "more than " + std::to_string(kMostElements) + " elements");
        if (open.size() >= kMostNesting) refuse(file, "elements nested more than " + std::to_string(kMostNesting) + " deep");
        const auto& a = element.attributes;
        if (element.name == "VTKFile") {
            if (sawFile || !open.empty()) refuse(file, "a VTKFile inside another");
            sawFile = true;
            if (attribute(a, "type") != "ImageData") refuse(file, "it holds " + attribute(a, "type").substr(0, 40) + ", not ImageData");
            const std::string header = attribute(a, "header_type");
            if (header == "UInt64") layout.headerBytes = 8;
            else if (!header.empty() && header != "UInt32") refuse(file, "header_type " + header.substr(0, 40));
            layout.bigEndian = attribute(a, "byte_order") == "BigEndian";
            const std::string compressor = attribute(a, "compressor");
            // Not reported through refuse, because a file with another compressor is not damaged,
            // just not supported.
            if (!compressor.empty() && compressor != "vtkZLibDataCompressor")
                throw std::runtime_error(file.path() + " is compressed with " + compressor.substr(0, 40) +
                                         "; brickvis reads VTK image data compressed with zlib");
            layout.compressed = !compressor.empty();
        } else if (!sawFile) {
            refuse(file, "its first element is " + element.name.substr(0, 40) + ", not VTKFile");
        } else if (element.name == "ImageData") {
            if (whole) refuse(file, "two ImageData elements");
            whole = extentOf(file, attribute(a, "WholeExtent"));
        } else if (element.name == "Piece") {
            if (!whole) refuse(file, "a piece outside ImageData");
            pieces.push_back(extentOf(file, attribute(a, "Extent")));
        } else if (element.name == "PointData" || element.name == "CellData" || element.name == "FieldData") {
            section = element.name;
        } else if (element.name == "DataArray") {
            DataArray array{a, 0, 0};
            if (section == "FieldData") {
                // Field data belongs to no grid, so its length must be given; for point and cell
                // data it follows from the extent of the latest piece.
                const std::optional<std::uint64_t> tuples = parseCount(attribute(a, "NumberOfTuples"));
                if (!tuples) refuse(file, "a field array without NumberOfTuples");
                array.tuples = *tuples;
            } else if (section.empty() || pieces.empty()) {
                refuse(file, "a data array outside a piece's data");
            } else {
                array.tuples = section == "PointData" ? pointsOf(pieces.back()) : cellsOf(pieces.back());
            }
            arrays.push_back(array);
        } else if (element.name == "AppendedData") {
            layout.appendedRaw = attribute(a, "encoding") != "base64";
            while (!in.atEnd() && in.peek() != '_') in.take();
            if (in.atEnd()) refuse(file, "its appended data has no _ before it");
            in.take();
            // Array offsets count from the byte after the underscore, so the start is taken once
            // that character has been consumed.
            layout.appendedStart = in.offset();
            break;  // what follows is binary
        }
        if (!element.empty) open.push_back(element.name);
    }
    if (!whole) refuse(file, "no ImageData element");
    if (pieces.empty()) refuse(file, "no piece");
    checkPieces(file, *whole, pieces);
    // Has to wait for the end of the walk, when appendedStart and appendedRaw are settled.
    for (const DataArray& array : arrays) checkArray(file, layout, array);
}
