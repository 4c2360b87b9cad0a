// MetaImage files (.mha, and .mhd headers with a data file beside them),
// read by brickvis itself: the header's fields are read and checked here,
// raw voxels are read where they lie, from any thread, and zlib-compressed or
// text voxels are decoded whole. Voxels kept in a list of files or in files
// named by a pattern are refused.

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/BoundedInflate.h"
#include "voxels/readers/DeclaredValues.h"
#include "voxels/readers/StoredElements.h"
#include "voxels/readers/TextElements.h"
#include "voxels/readers/TextHeader.h"

namespace {

constexpr const char* kFormat = "MetaImage";

// An entry without a type is a name that MetaImage knows but brickvis does not convert, which lets
// typeOf tell an unsupported type from an unknown one.
struct MetaType {
    const char* name;
    std::optional<VoxelType> type;
};

// Names are in lower case because typeOf lowers the header's text before comparing.
constexpr MetaType kMetaTypes[] = {
    {"met_uchar", VoxelType::U8},    {"met_char", VoxelType::I8},    {"met_ushort", VoxelType::U16},
    {"met_short", VoxelType::I16},   {"met_uint", VoxelType::U32},   {"met_int", VoxelType::I32},
    {"met_float", VoxelType::F32},   {"met_double", VoxelType::F64}, {"met_long", std::nullopt},
    {"met_ulong", std::nullopt},     {"met_long_long", std::nullopt}, {"met_ulong_long", std::nullopt},
};

// Turns the header's lines into a map from lower-case keys to trimmed values, and refuses a key
// given twice. Look fields up by lower-case names: field() does not change the case of the name it
// is given.
class MetaHeader {
public:
    explicit MetaHeader(const CheckedFile& file) : path_(file.path()) {
        const HeaderLines header = readHeaderLines(file, kFormat, '#', "elementdatafile");
        if (!header.ended) refuse("no ElementDataFile ends it");
        for (const std::string& line : header.lines) {
            // Splits at the first equals sign, so a value may contain more of them:
            // "ElementDataFile = a=b.raw" gives the value "a=b.raw". Blank lines are passed over;
            // other lines without the sign are refused.
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) {
                if (trimmed(line).empty()) continue;
                refuse("a line that is no field: " + line.substr(0, 40));
            }
            const std::string key = lowered(trimmed(line.substr(0, equals)));
            if (!fields_.emplace(key, trimmed(line.substr(equals + 1))).second) refuse("two " + key + " fields");
        }
        dataStart_ = header.end;
    }

    [[noreturn]] void refuse(const std::string& why) const { refuseHeader(path_, kFormat, why); }

    // Gives an empty string for a missing field, so callers cannot tell it from one that was left
    // empty.
    std::string field(const char* name) const {
        const auto found = fields_.find(name);
        return found == fields_.end() ? std::string() : found->second;
    }
    // A field True or False; otherwise when it is not given.
    bool flag(const char* name, bool otherwise) const {
        const std::string value = lowered(field(name));
        if (value.empty()) return otherwise;
        if (value == "true" || value == "1") return true;
        if (value == "false" || value == "0") return false;
        refuse(std::string(name) + " " + field(name));
    }
    // count numbers of a field; none when it is not given.
    std::vector<double> numbers(const char* name, std::size_t count) const {
        const std::string value = field(name);
        // An empty result means that the field was not given, which gridOf uses to try the next
        // name. A field that is given but has the wrong count of numbers is refused, not passed
        // over.
        if (value.empty()) return {};
        std::vector<double> numbers;
        for (const std::string& word : wordsOf(value)) {
            const std::optional<double> number = parseReal(word);
            if (!number) refuse(std::string(name) + " " + value);
            numbers.push_back(*number);
        }
        if (numbers.size() != count) refuse(std::string(name) + " " + value);
        return numbers;
    }
    std::uint64_t dataStart() const { return dataStart_; }

private:
    std::string path_;
    HeaderFields fields_;
    std::uint64_t dataStart_ = 0;
};

VoxelType typeOf(const MetaHeader& header, const std::string& path) {
    const std::string name = lowered(header.field("elementtype"));
    for (const MetaType& type : kMetaTypes)
        if (name == type.name) {
            // A known but unsupported type gets its own message, because the file is valid and
            // only its conversion is missing.
            if (!type.type)
                throw std::runtime_error(path + " holds voxels of type " + header.field("elementtype") +
                                         "; brickvis converts u8, i8, u16, i16, u32, i32, f32 and f64");
            return *type.type;
        }
    header.refuse(name.empty() ? "no ElementType" : "unknown ElementType " + header.field("elementtype"));
}

struct Grid {
    VolumeDescription description;
    ElementLayout layout;
};

// Three axes in space, and a fourth of time points; the channels lie side by side in each voxel.
Grid gridOf(const MetaHeader& header, const std::string& path) {
    const std::optional<std::uint64_t> dimensions = parseCount(header.field("ndims"));
    if (!dimensions || *dimensions < 1 || *dimensions > 4)
        header.refuse(header.field("ndims").empty() ? "no NDims" : "NDims " + header.field("ndims"));
    const std::size_t axes = std::size_t(*dimensions);
    std::vector<std::uint64_t> sizes;
    for (const std::string& word : wordsOf(header.field("dimsize"))) {
        const std::optional<std::uint64_t> size = parseCount(word);
        if (!size || *size == 0) header.refuse("DimSize " + header.field("dimsize"));
        sizes.push_back(*size);
    }
    // One size is needed for each declared axis; the spacing and the matrix below are read for the
    // same number of axes.
    if (sizes.size() != axes) header.refuse("DimSize " + header.field("dimsize") + " for NDims " + header.field("ndims"));
    if (axes < 3) {
        const std::uint64_t flat[3] = {sizes[0], axes > 1 ? sizes[1] : 1, 1};
        VolumeDescription ignored;
        describeGrid(ignored, path, flat);
    }
    Grid grid;
    describeGrid(grid.description, path, sizes.data());
    grid.layout.voxels = grid.description.voxels();
    const std::string channelsText = header.field("elementnumberofchannels");
    if (!channelsText.empty()) {
        const std::optional<std::uint64_t> channels = parseCount(channelsText);
        if (!channels || *channels == 0 || *channels > UINT32_MAX) header.refuse("ElementNumberOfChannels " + channelsText);
        // A single channel adds no axis, so a field of 1 gives the same layout as no field.
        if (*channels > 1) grid.layout.inside.push_back({ExtraAxis::Channels, std::uint32_t(*channels)});
    }
    if (axes == 4) {
        if (sizes[3] > UINT32_MAX) header.refuse("DimSize " + header.field("dimsize"));
        // Time is the slowest axis: one whole volume follows another, hence outside, while the
        // channels of a voxel lie together, hence inside.
        grid.layout.outside.push_back({ExtraAxis::TimePoints, std::uint32_t(sizes[3])});
    }
    // ElementSpacing wins over ElementSize, and without either the spacing is 1 on all axes.
    std::vector<double> spacing = header.numbers("elementspacing", axes);
    if (spacing.empty()) spacing = header.numbers("elementsize", axes);
    if (spacing.empty()) spacing.assign(axes, 1.0);
    describeSpacing(grid.description, spacing.data());
    // The rows of the matrix are the axes' directions, in ITK's LPS space.
    std::vector<double> matrix;
    // The first of these names that is given supplies the matrix, and the later ones are then not
    // read.
    for (const char* name : {"transformmatrix", "rotation", "orientation"})
        if (matrix.empty()) matrix = header.numbers(name, axes * axes);
    Orientation& orientation = grid.description.orientation;
    if (!matrix.empty()) {
        for (int k = 0; k < 3; ++k) {
            // Rows are as long as the number of axes, so with four axes row k starts at number 4 *
            // k and its fourth number is left out of the direction.
            const double* row = &matrix[std::size_t(k) * axes];
            const double length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            // Written as a negation so that a NaN length is refused along with a zero one, before
            // the division below.
            if (!(length > 0)) header.refuse("TransformMatrix " + header.field("transformmatrix"));
            // Scales the row to length 1 and flips x and y, which turns LPS into RAS: the row 2 0
            // 0 becomes -1 0 0, while 0 0 2 becomes 0 0 1.
            for (int c = 0; c < 3; ++c) orientation.axes[k][c] = row[c] / length * (c < 2 ? -1.0 : 1.0);
        }
        orientation.anatomical = true;
    }
    return grid;
}

}  // namespace

std::unique_ptr<VolumeReader> openMetaImageFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    // Shared, because the voxels may lie in this same file, and the source made below then has to
    // keep it open after this function returns.
    const auto headerFile = std::make_shared<const CheckedFile>(path, "MetaImage file");
    const MetaHeader header(*headerFile);
    const std::string objectType = lowered(header.field("objecttype"));
    if (!objectType.empty() && objectType != "image") header.refuse("ObjectType " + header.field("objecttype"));
    const VoxelType type = typeOf(header, path);
    Grid grid = gridOf(header, path);
    grid.description.format = format.name;
    grid.description.type = grid.description.storedType = type;
    // BinaryDataByteOrderMSB wins when both fields are given; with neither, the voxels are taken
    // as little-endian.
    const bool bigEndian = header.flag("binarydatabyteordermsb", header.flag("elementbyteordermsb", false));
    const bool compressed = header.flag("compresseddata", false);
    const bool binary = header.flag("binarydata", true);

    const std::string named = header.field("elementdatafile");
    const std::vector<std::string> words = wordsOf(named);
    if (words.empty()) header.refuse("no data file in ElementDataFile");
    if (lowered(words[0]) == "list")
        throw std::runtime_error(path + " keeps its voxels in a list of files (ElementDataFile = LIST); brickvis "
                                        "reads MetaImage files with one data file");
    // A percent sign alone is not enough, since a file name may contain one; a pattern is
    // recognised by at least four words, so "50% dose.raw" is still opened as a file.
    if (named.find('%') != std::string::npos && words.size() >= 4)
        throw std::runtime_error(path + " keeps its voxels in files named by a pattern; brickvis reads MetaImage "
                                        "files with one data file");
    std::shared_ptr<const CheckedFile> data = headerFile;
    // With LOCAL the voxels follow the header in the same file; a separate data file is counted
    // from its first byte.
    std::uint64_t start = header.dataStart();
    if (lowered(named) != "local") {
        data = std::make_shared<CheckedFile>(besideHeader(path, named), "MetaImage data file");
        start = 0;
    }
    // Empty when the voxels share the header's file, which the messages below then call "it".
    const std::string dataName = data == headerFile ? std::string() : data->path();
    const std::uint64_t held = data->length() > start ? data->length() - start : 0;
    const std::uint64_t elements = grid.layout.elements();
    const std::string headerSize = header.field("headersize");
    std::optional<std::uint64_t> skip = 0;
    if (!headerSize.empty()) {
        // From here on an empty skip means HeaderSize = -1, voxels that end where the file ends.
        // Compressed data refuses -1, which is why that branch may read *skip without a test.
        skip = headerSize == "-1" ? std::nullopt : parseCount(headerSize);
        if ((!skip && headerSize != "-1") || (compressed && headerSize == "-1")) header.refuse("HeaderSize " + headerSize);
    }
    const std::string what = "reading " + grid.description.voxelsText() + " of " + path;
    std::unique_ptr<ElementSource> source;
    if (compressed) {
        std::uint64_t length = held > *skip ? held - *skip : 0;
        const std::string sizeText = header.field("compresseddatasize");
        if (!sizeText.empty()) {
            const std::optional<std::uint64_t> size = parseCount(sizeText);
            if (!size) header.refuse("CompressedDataSize " + sizeText);
            if (*size > length)
                throw std::runtime_error("cannot read " + path + ": " + (dataName.empty() ? "it" : dataName) +
                                         " holds " + std::to_string(length) + " bytes of compressed voxels, fewer than the " +
                                         sizeText + " it declares");
            // A declared size may be less than what the file holds but not more; without one, the
            // stream may run to the end of the file.
            length = *size;
        }
        // The bytes at hand are passed as UINT64_MAX because the file holds the compressed stream,
        // whose length is not that of the decoded voxels. The test below compares the two by the
        // least size compression could reach.
        const std::uint64_t bytes = requireElementBytes(path, dataName, elements, type, UINT64_MAX);
        if (length < leastCompressedBytes(bytes))
            throw std::runtime_error("cannot read " + path + ": its compressed voxels (" + std::to_string(length) +
                                     " bytes) cannot hold the " + std::to_string(bytes) + " bytes it declares");
        const std::uint64_t from = start + *skip;
        // The lambda holds its own copy of the shared pointer and of the numbers it needs, so it
        // does not depend on this function's locals.
        source = decodedElements(elements, type, what,
                                 [data, from, length, bytes, elements, type, bigEndian](unsigned char* out) {
                                     inflateExactly(*data, from, length, out, bytes);
                                     // True when the voxels' byte order differs from the host's:
                                     // on a little-endian host for big-endian data, on a
                                     // big-endian host for little-endian data.
                                     if (bigEndian == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
                                         swapEachValue(out, std::size_t(elements), voxelBytes(type));
                                 });
    } else if (!binary) {
        requireElementBytes(path, dataName, elements, type, UINT64_MAX);
        // A value in text takes at least one byte, so a file with fewer bytes than values is
        // refused before decoding starts.
        if (elements > held)
            throw std::runtime_error("cannot read " + path + ": it holds " + std::to_string(held) +
                                     " bytes of text, too few for the " + std::to_string(elements) +
                                     " values it declares");
        const std::uint64_t from = start + skip.value_or(0);
        source = decodedElements(elements, type, what, [data, from, type, elements](unsigned char* out) {
            readTextElements(*data, from, type, elements, out);
        });
    } else {
        const std::uint64_t before = skip.value_or(0);
        const std::uint64_t bytes = requireElementBytes(path, dataName, elements, type, held > before ? held - before : 0);
        // With -1 the voxels are counted back from the end of the file: 800 bytes in a file of
        // 1000 start at 200. Otherwise they start after the header and the bytes to skip. Swapping
        // is left to the source, which is told the byte order.
        source = fileElements(data, skip ? start + *skip : data->length() - bytes, type, bigEndian);
    }
    return std::make_unique<StoredVolumeReader>(grid.description, grid.layout, std::move(source));
}
