// NRRD files (.nrrd, and detached .nhdr headers), read by brickvis itself:
// every field the voxels depend on is read and checked here, and the raw,
// text (ascii), hex and gzip encodings are decoded here. Raw voxels are read
// where they lie, from any thread; the others are decoded whole.

#include <cmath>
#include <cstring>
#include <memory>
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

constexpr const char* kFormat = "NRRD";
// NRRD's own limit on its dimension.
constexpr std::size_t kMostAxes = 16;

// The encoding also affects other fields: byteSkipOf allows a positive skip for Raw alone, and
// bigEndianOf does not ask Text for an endian.
enum class Encoding { Raw, Text, Hex, Gzip };

struct NrrdType {
    // Must be in lower case, because typeOf compares them with the lowered field.
    std::vector<const char*> names;
    std::optional<VoxelType> type;  // none: a type brickvis does not convert
};

const std::vector<NrrdType>& nrrdTypes() {
    // Built on the first call and shared from then on. The 64-bit integers and block have no
    // VoxelType, so typeOf can refuse them as known types that are not converted.
    static const std::vector<NrrdType> types = {
        {{"signed char", "int8", "int8_t"}, VoxelType::I8},
        {{"uchar", "unsigned char", "uint8", "uint8_t"}, VoxelType::U8},
        {{"short", "short int", "signed short", "signed short int", "int16", "int16_t"}, VoxelType::I16},
        {{"ushort", "unsigned short", "unsigned short int", "uint16", "uint16_t"}, VoxelType::U16},
        {{"int", "signed int", "int32", "int32_t"}, VoxelType::I32},
        {{"uint", "unsigned int", "uint32", "uint32_t"}, VoxelType::U32},
        {{"longlong", "long long", "long long int", "signed long long", "signed long long int", "int64", "int64_t",
          "ulonglong", "unsigned long long", "unsigned long long int", "uint64", "uint64_t", "block"},
         std::nullopt},
        {{"float"}, VoxelType::F32},
        {{"double"}, VoxelType::F64},
    };
    return types;
}

// What an axis is, as far as brickvis goes.
enum class AxisRole { Space, TimePoints, Channels, Unknown };

// Unknown is not a refusal: rolesOf then decides by the space directions or the axis's position. A
// kind that is not listed here, even a misspelled one, counts as Channels.
AxisRole roleOfKind(const std::string& kind) {
    const std::string k = lowered(kind);
    if (k == "domain" || k == "space") return AxisRole::Space;
    if (k == "time") return AxisRole::TimePoints;
    if (k == "???" || k == "none") return AxisRole::Unknown;
    return AxisRole::Channels;  // list, vector, RGB-color, 3-vector, ...: values of one voxel
}

// An anatomical or other 3D space: the sign each coordinate takes to become
// RAS (or, outside anatomy, a right-handed space).
struct NamedSpace {
    std::vector<const char*> names;
    bool anatomical;
    // Factors for the x, y and z parts of a direction. In LPS, x grows to the left and y to the
    // back, so (-1, -1, 1) turns the direction (1, 0, 0) into (-1, 0, 0) in RAS.
    double toRas[3];
    // Counts time as well, so it is 4 for the spaces with time, and a space direction must then
    // have four components.
    int dimension;
};

// spaceOf hands out pointers into this list; they stay valid because it is static and constant.
const std::vector<NamedSpace>& namedSpaces() {
    static const std::vector<NamedSpace> spaces = {
        {{"right-anterior-superior", "ras"}, true, {1, 1, 1}, 3},
        {{"left-anterior-superior", "las"}, true, {-1, 1, 1}, 3},
        {{"left-posterior-superior", "lps"}, true, {-1, -1, 1}, 3},
        {{"right-anterior-superior-time", "rast"}, true, {1, 1, 1}, 4},
        {{"left-anterior-superior-time", "last"}, true, {-1, 1, 1}, 4},
        {{"left-posterior-superior-time", "lpst"}, true, {-1, -1, 1}, 4},
        {{"scanner-xyz", "3d-right-handed"}, false, {1, 1, 1}, 3},
        {{"3d-left-handed"}, false, {1, 1, -1}, 3},
        {{"scanner-xyz-time", "3d-right-handed-time"}, false, {1, 1, 1}, 4},
        {{"3d-left-handed-time"}, false, {1, 1, -1}, 4},
    };
    return spaces;
}

// Keeps the fields as text under their lowered names. The constructor checks the form of the
// header, while the meaning of a value is checked by the function that asks for it through
// field().
class NrrdHeader {
public:
    // path_ is set before the body runs because refuse() reads it, and the body may already
    // refuse.
    explicit NrrdHeader(const CheckedFile& file) : path_(file.path()) {
        const HeaderLines header = readHeaderLines(file, kFormat, '#');
        // The length is tested before the eighth character, the version digit, is looked at.
        if (header.lines.empty() || header.lines[0].size() != 8 || header.lines[0].compare(0, 7, "NRRD000") != 0 ||
            header.lines[0][7] < '1' || header.lines[0][7] > '5')
            refuse("it does not begin with NRRD0001 to NRRD0005");
        for (std::size_t i = 1; i < header.lines.size(); ++i) takeLine(header.lines[i]);
        dataFile_ = field("data file", "datafile");
        // A header with its voxels in the same file needs the empty line, which marks where they
        // begin. A detached header may simply run to the end of its file.
        if (!header.ended && dataFile_.empty()) refuse("no empty line ends it");
        dataStart_ = header.end;
    }

    // Being noreturn, it can end a function that has a value to return, as in typeOf and spaceOf.
    [[noreturn]] void refuse(const std::string& why) const { refuseHeader(path_, kFormat, why); }

    // The value of a field by any of its names; "" when it has none.
    std::string field(const char* name, const char* other = nullptr) const {
        for (const char* key : {name, other}) {
            if (!key) continue;
            const auto found = fields_.find(key);
            // A field given with an empty value comes back the same as a missing one, and callers
            // treat both alike.
            if (found != fields_.end()) return found->second;
        }
        return "";
    }
    const std::string& dataFile() const { return dataFile_; }
    std::uint64_t dataStart() const { return dataStart_; }

private:
    // "key: value"; "key:=value" pairs and comments say nothing of the voxels.
    void takeLine(const std::string& line) {
        if (line[0] == '#') return;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) refuse("a line that is no field: " + line.substr(0, 40));
        // Looks at the first colon alone: "a:=b" is passed over, while "a: b:=c" is the field a
        // with the value "b:=c".
        if (colon + 1 < line.size() && line[colon + 1] == '=') return;
        const std::string key = lowered(trimmed(line.substr(0, colon)));
        // emplace does not replace an existing entry but reports it, so a repeated field is
        // refused instead of one value silently winning. Names are lowered first, so Type and type
        // count as the same field.
        if (!fields_.emplace(key, trimmed(line.substr(colon + 1))).second) refuse("two " + key + " fields");
    }

    std::string path_;
    HeaderFields fields_;
    std::string dataFile_;
    std::uint64_t dataStart_ = 0;
};

[[noreturn]] void refuseType(const std::string& path, const std::string& name) {
    throw std::runtime_error(path + " holds voxels of type " + name +
                             "; brickvis converts u8, i8, u16, i16, u32, i32, f32 and f64");
}

// Compares the whole field, so a type of several words must be spaced as in the table. The
// messages repeat the name as the file spells it.
VoxelType typeOf(const NrrdHeader& header, const std::string& path) {
    const std::string name = lowered(header.field("type"));
    if (name.empty()) header.refuse("no type");
    for (const NrrdType& type : nrrdTypes())
        for (const char* known : type.names)
            if (name == known) {
                if (!type.type) refuseType(path, header.field("type"));
                return *type.type;
            }
    header.refuse("unknown type " + header.field("type"));
}

// A missing encoding is refused, not taken as raw. bzip2 is recognized just to give a clearer
// message.
Encoding encodingOf(const NrrdHeader& header, const std::string& path) {
    const std::string name = lowered(header.field("encoding"));
    if (name == "raw") return Encoding::Raw;
    if (name == "txt" || name == "text" || name == "ascii") return Encoding::Text;
    if (name == "hex") return Encoding::Hex;
    if (name == "gz" || name == "gzip") return Encoding::Gzip;
    if (name == "bz2" || name == "bzip2")
        throw std::runtime_error(path + " holds bzip2-compressed voxels; brickvis reads NRRD files whose encoding is "
                                        "raw, text, hex or gzip");
    header.refuse(name.empty() ? "no encoding" : "unknown encoding " + header.field("encoding"));
}

// The words of a per-axis field, one for each axis, or none when it is not
// given. Vectors "(x,y,z)" are taken whole, with spaces inside them.
std::vector<std::string> perAxis(const NrrdHeader& header, const char* name, std::size_t axes, bool vectors = false) {
    const std::string value = header.field(name);
    if (value.empty()) return {};
    std::vector<std::string> words;
    if (!vectors) {
        words = wordsOf(value);
    } else {
        // Splits "none (1, 0, 0) (0,1,0)" into three words. A pass either steps over one blank or
        // takes at least one character, so the loop ends.
        for (std::size_t i = 0; i < value.size();) {
            if (value[i] == ' ' || value[i] == '\t') {
                ++i;
                continue;
            }
            const std::size_t end = value[i] == '(' ? value.find(')', i) : value.find_first_of(" \t", i);
            // A parenthesis left open takes the rest of the value as one word, which directionOf
            // then refuses because it does not end in a closing one.
            const std::size_t stop = end == std::string::npos ? value.size() : end + (value[i] == '(' ? 1 : 0);
            words.push_back(value.substr(i, stop - i));
            i = stop;
        }
    }
    // After this check a result that is not empty can be indexed by axis, which gridOf and rolesOf
    // do without testing the size again.
    if (words.size() != axes)
        header.refuse(std::string(name) + " gives " + std::to_string(words.size()) + " values for " +
                      std::to_string(axes) + " axes");
    return words;
}

// The unit of the spacing: the "space units" when the space directions give
// the spacing, else the "units" of the axes in space (quoted words, one per
// axis); the one unit of length all of them name, "" when they differ or
// name none.
std::string spacingUnitOf(const NrrdHeader& header, const std::vector<std::size_t>& spatial, bool fromDirections) {
    const std::string value = header.field(fromDirections ? "space units" : "units");
    std::vector<std::string> quoted;
    // Goes from one opening quote to the next. Text after a quote that is never closed is dropped.
    for (std::size_t open = value.find('"'); open != std::string::npos;) {
        const std::size_t close = value.find('"', open + 1);
        if (close == std::string::npos) break;
        quoted.push_back(value.substr(open + 1, close - open - 1));
        open = value.find('"', close + 1);
    }
    std::vector<std::string> units;
    if (fromDirections) {
        units = quoted;
    } else {
        // The units field follows the file's axes, so those of other axes are left out: with "mm"
        // "mm" "mm" "s" and the axes 0, 1 and 2 in space, the "s" does not spoil the match. An
        // axis past the last quoted word is passed over.
        for (const std::size_t axis : spatial)
            if (axis < quoted.size()) units.push_back(quoted[axis]);
    }
    if (units.empty()) return "";
    // Symbols are compared, not words, so two spellings with the same symbol agree.
    const std::string unit = lengthUnitSymbol(units.front());
    for (const std::string& other : units)
        if (lengthUnitSymbol(other) != unit) return "";
    return unit;
}

// A space direction "(x,y,z)" of dimension components; nothing for "none".
std::optional<std::vector<double>> directionOf(const NrrdHeader& header, const std::string& word, int dimension) {
    if (lowered(word) == "none") return std::nullopt;
    // The size is tested first, because front() and back() need a word that is not empty and the
    // substr below takes two characters off.
    if (word.size() < 2 || word.front() != '(' || word.back() != ')') header.refuse("space direction " + word);
    std::vector<double> direction;
    std::string inside = word.substr(1, word.size() - 2);
    // The test is <= so that an empty last component is still looked at: for "(1,0,)" start
    // reaches 4, the length of the inner text, and an empty piece goes to parseReal. For "(1,0,0)"
    // start takes 0, 2 and 4, then ends the loop at 6.
    for (std::size_t start = 0; start <= inside.size();) {
        std::size_t comma = inside.find(',', start);
        if (comma == std::string::npos) comma = inside.size();
        const std::optional<double> value = parseReal(trimmed(inside.substr(start, comma - start)));
        if (!value) header.refuse("space direction " + word);
        direction.push_back(*value);
        start = comma + 1;
    }
    if (int(direction.size()) != dimension) header.refuse("space direction " + word);
    return direction;
}

// nullptr means that the header names no space, which is allowed; a name that is not in the list
// is refused.
const NamedSpace* spaceOf(const NrrdHeader& header) {
    const std::string name = lowered(header.field("space"));
    if (name.empty()) return nullptr;
    for (const NamedSpace& space : namedSpaces())
        for (const char* known : space.names)
            if (name == known) return &space;
    header.refuse("unknown space " + header.field("space"));
}

// The axes of the file and what each holds: the kinds say it; else an axis
// without a space direction holds a voxel's values (the first) or time
// points (any other); else the first three are space, a fourth time points
// and a fifth channels.
std::vector<AxisRole> rolesOf(const NrrdHeader& header, const std::vector<std::string>& kinds,
                              const std::vector<std::optional<std::vector<double>>>& directions, std::size_t axes) {
    std::vector<AxisRole> roles(axes, AxisRole::Unknown);
    for (std::size_t i = 0; i < axes; ++i) {
        // A kind that says something wins over the space direction and the position; an Unknown
        // one falls through to them.
        if (!kinds.empty()) roles[i] = roleOfKind(kinds[i]);
        if (roles[i] != AxisRole::Unknown) continue;
        // The directions none (1,0,0) (0,1,0) (0,0,1) give Channels and three times Space; had the
        // none come last, that axis would be TimePoints.
        if (!directions.empty())
            roles[i] = directions[i] ? AxisRole::Space : i == 0 ? AxisRole::Channels : AxisRole::TimePoints;
        else
            roles[i] = i < 3 ? AxisRole::Space : i == 3 ? AxisRole::TimePoints : AxisRole::Channels;
    }
    // The layout tells extra axes apart by role, so a second axis with the same role is refused.
    // That includes six axes without kinds or directions, since the fifth and sixth both become
    // Channels. Axes in space are counted later, in gridOf.
    for (AxisRole role : {AxisRole::TimePoints, AxisRole::Channels})
        if (std::count(roles.begin(), roles.end(), role) > 1)
            header.refuse(std::string("more than one axis of ") +
                          (role == AxisRole::TimePoints ? "time points" : "values per voxel"));
    return roles;
}

// What gridOf works out of the header. The description still lacks its format and voxel type,
// which openNrrdFile fills in.
struct Grid {
    VolumeDescription description;
    ElementLayout layout;
};

// The steps build on one another: the dimension sets how many words a per-axis field needs, the
// space dimension how many components a direction has, the directions help to settle the roles,
// and the roles pick the three axes of the grid.
Grid gridOf(const NrrdHeader& header, const std::string& path) {
    const std::optional<std::uint64_t> dimension = parseCount(header.field("dimension"));
    if (!dimension || *dimension < 1 || *dimension > kMostAxes)
        header.refuse(header.field("dimension").empty() ? "no dimension" : "dimension " + header.field("dimension"));
    const std::size_t axes = std::size_t(*dimension);
    const std::vector<std::string> sizeWords = perAxis(header, "sizes", axes);
    if (sizeWords.empty()) header.refuse("no sizes");
    std::vector<std::uint64_t> sizes;
    for (const std::string& word : sizeWords) {
        const std::optional<std::uint64_t> size = parseCount(word);
        // Refusing zero here means that the later steps work with sizes of at least 1.
        if (!size || *size == 0) header.refuse("sizes " + header.field("sizes"));
        sizes.push_back(*size);
    }
    const NamedSpace* space = spaceOf(header);
    int spaceDimension = space ? space->dimension : 0;
    if (!header.field("space dimension").empty()) {
        const std::optional<std::uint64_t> given = parseCount(header.field("space dimension"));
        // A named space has its own dimension, so a space dimension given beside it must agree.
        // The upper bound is tested before the casts to int, which therefore cannot overflow.
        if (!given || *given < 1 || *given > kMostAxes || (space && int(*given) != space->dimension))
            header.refuse("space dimension " + header.field("space dimension"));
        spaceDimension = int(*given);
    }
    std::vector<std::optional<std::vector<double>>> directions;
    // Without a space or a space dimension the number of components is unknown, so the space
    // directions are not read and the spacing comes from the spacings field.
    if (spaceDimension > 0)
        for (const std::string& word : perAxis(header, "space directions", axes, true))
            directions.push_back(directionOf(header, word, spaceDimension));
    const std::vector<AxisRole> roles = rolesOf(header, perAxis(header, "kinds", axes), directions, axes);
    // Filled in file order, so the indices rise and the first is the axis in space that varies
    // fastest; the checks below rely on that.
    std::vector<std::size_t> spatial;
    for (std::size_t i = 0; i < axes; ++i)
        if (roles[i] == AxisRole::Space) spatial.push_back(i);
    // The description is thrown away; the call matters for the exception describeGrid may throw
    // for a grid one voxel deep. If it returns, the next check refuses the file all the same.
    if (spatial.size() == 2) {
        const std::uint64_t flat[3] = {sizes[spatial[0]], sizes[spatial[1]], 1};
        VolumeDescription ignored;
        describeGrid(ignored, path, flat);
    }
    if (spatial.size() != 3)
        throw std::runtime_error(path + " has " + std::to_string(spatial.size()) +
                                 " axes in space; brickvis reads volumes of three");
    // Three rising indices are consecutive exactly when the last is two more than the first: 1, 2,
    // 3 differ by 2 and pass, while 0, 1, 3 differ by 3 and are refused.
    if (spatial[2] - spatial[0] != 2)
        header.refuse("an axis of values or time points lies between its axes in space");
    Grid grid;
    VolumeDescription& d = grid.description;
    const std::uint64_t gridSizes[3] = {sizes[spatial[0]], sizes[spatial[1]], sizes[spatial[2]]};
    describeGrid(d, path, gridSizes);
    grid.layout.voxels = d.voxels();
    // Axes before the first one in space vary faster than it and go inside, later ones go outside,
    // both in file order. Sizes "3 64 64 30" with kinds "RGB-color domain domain domain" give
    // three channels inside and nothing outside.
    for (std::size_t i = 0; i < axes; ++i) {
        if (roles[i] == AxisRole::Space) continue;
        // Tested before the cast to 32 bits below, which would cut a larger size short.
        if (sizes[i] > UINT32_MAX) header.refuse("sizes " + header.field("sizes"));
        // rolesOf leaves no axis Unknown, so one that holds neither space nor time points is
        // Channels.
        const ElementLayout::Axis axis{roles[i] == AxisRole::TimePoints ? ExtraAxis::TimePoints : ExtraAxis::Channels,
                                       std::uint32_t(sizes[i])};
        (i < spatial[0] ? grid.layout.inside : grid.layout.outside).push_back(axis);
    }
    // The 1 stays for an axis with neither a direction nor a usable spacing.
    double spacing[3] = {1, 1, 1};
    const std::vector<std::string> spacings = perAxis(header, "spacings", axes);
    for (int k = 0; k < 3; ++k) {
        const std::size_t axis = spatial[k];
        // For its axis, a space direction takes precedence over the spacings field.
        if (!directions.empty() && directions[axis]) {
            const std::vector<double>& v = *directions[axis];
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // The negated test refuses NaN along with zero.
            if (!(length > 0) || !std::isfinite(length)) header.refuse("space direction of length " + shortNumber(length));
            spacing[k] = length;
            for (int c = 0; c < 3; ++c) d.orientation.axes[k][c] = v[c] / length * (space ? space->toRas[c] : 1.0);
        } else if (!spacings.empty() && lowered(spacings[axis]) != "nan") {
            // The format writes nan for a spacing that is not known; such an axis does not get
            // here and keeps its 1.
            const std::optional<double> value = parseReal(spacings[axis]);
            if (!value) header.refuse("spacings " + header.field("spacings"));
            spacing[k] = *value;
        }
    }
    d.orientation.anatomical = space && space->anatomical;
    describeSpacing(d, spacing);
    d.spacingUnit = spacingUnitOf(header, spatial, !directions.empty());
    return grid;
}

// Where the data file (or the header file itself) holds its voxels: after
// the header, or in the data file it names beside it, past the lines and
// bytes the header says to skip.
struct DataPlace {
    // Shared, because the element source made from it is used after openNrrdFile has returned.
    std::shared_ptr<const CheckedFile> file;
    std::uint64_t start = 0;
};

// Returns the position just after the last newline skipped, which is start itself when there are
// no lines to skip.
std::uint64_t skippedLines(const CheckedFile& file, std::uint64_t start, std::uint64_t lines) {
    std::uint64_t at = start;
    for (std::uint64_t line = 0; line < lines;) {
        // Reads 64 KiB at a time, so a long stretch of text need not be held whole.
        const std::string piece = file.readUpTo(at, std::size_t(1) << 16);
        // An empty piece means the end of the file. Without this check at would stop moving and
        // the loop would not end.
        if (piece.empty())
            throw std::runtime_error("cannot read " + file.path() + ": it ends within the " + std::to_string(lines) +
                                     " lines its header skips");
        std::size_t i = 0;
        for (; i < piece.size() && line < lines; ++i)
            if (piece[i] == '\n') ++line;
        // Moves by the characters looked at, not by the piece's size: the inner loop stops right
        // after the last newline wanted, and what follows in the piece already belongs to the
        // voxels.
        at += i;
    }
    return at;
}

// The lines are skipped first, from the end of the header or from the start of the data file;
// openNrrdFile then counts the byte skip from the place returned.
DataPlace dataPlaceOf(const NrrdHeader& header, const std::shared_ptr<const CheckedFile>& headerFile) {
    DataPlace place{headerFile, header.dataStart()};
    const std::string& named = header.dataFile();
    if (!named.empty()) {
        const std::vector<std::string> words = wordsOf(named);
        // Several files are given either as LIST or as a numbered pattern with its range, such as
        // "slice%03d.raw 1 30 1", which is four words. With fewer words a % is taken as part of
        // one file's name. words[0] exists, because the value is trimmed and not empty.
        if (lowered(words[0]) == "list" || (named.find('%') != std::string::npos && words.size() >= 4))
            throw std::runtime_error(headerFile->path() + " keeps its voxels in several data files; brickvis reads "
                                                          "NRRD files with one data file");
        place.file = std::make_shared<CheckedFile>(besideHeader(headerFile->path(), named), "NRRD data file");
        // The end of the header is a position in the header's file and has no meaning in another
        // one.
        place.start = 0;
    }
    const std::string lineSkip = header.field("line skip", "lineskip");
    if (!lineSkip.empty()) {
        const std::optional<std::uint64_t> lines = parseCount(lineSkip);
        if (!lines) header.refuse("line skip " + lineSkip);
        place.start = skippedLines(*place.file, place.start, *lines);
    }
    return place;
}

// The byte skip: -1 puts the voxels at the end of the file (raw data only).
std::optional<std::uint64_t> byteSkipOf(const NrrdHeader& header, Encoding encoding) {
    const std::string text = header.field("byte skip", "byteskip");
    if (text.empty()) return 0;
    // The empty optional stands for voxels at the end of the file, to be told apart from 0, which
    // is no skip. With another encoding -1 goes on to the check below and is refused there.
    if (text == "-1" && encoding == Encoding::Raw) return std::nullopt;
    const std::optional<std::uint64_t> skip = parseCount(text);
    // A skip of 0 is accepted for all encodings, as it moves nothing.
    if (!skip || (*skip > 0 && encoding != Encoding::Raw))
        header.refuse("byte skip " + text + (skip ? " before encoded voxels" : ""));
    return skip;
}

// The result has an effect for voxels of several bytes in raw, gzip or hex data. For the others
// false is just a filler, though an endian field that is present must still be big or little.
bool bigEndianOf(const NrrdHeader& header, VoxelType type, Encoding encoding) {
    const std::string endian = lowered(header.field("endian"));
    if (endian == "big") return true;
    if (endian == "little") return false;
    if (!endian.empty()) header.refuse("endian " + header.field("endian"));
    if (voxelBytes(type) > 1 && encoding != Encoding::Text) header.refuse("no endian for its multi-byte voxels");
    return false;
}

}  // namespace

// Type, encoding, grid, byte order and byte skip are checked before dataPlaceOf opens a separate
// data file, so a bad header is refused on its own account. The switch then makes one source for
// the encoding, and no voxel is decoded yet.
std::unique_ptr<VolumeReader> openNrrdFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    const auto headerFile = std::make_shared<const CheckedFile>(path, "NRRD file");
    const NrrdHeader header(*headerFile);
    const VoxelType type = typeOf(header, path);
    const Encoding encoding = encodingOf(header, path);
    Grid grid = gridOf(header, path);
    grid.description.format = format.name;
    grid.description.type = grid.description.storedType = type;
    const bool bigEndian = bigEndianOf(header, type, encoding);
    const std::optional<std::uint64_t> byteSkip = byteSkipOf(header, encoding);
    const DataPlace place = dataPlaceOf(header, headerFile);
    const std::uint64_t elements = grid.layout.elements();
    // An empty name says that the voxels lie in the header's own file. Comparing pointers is
    // enough, because dataPlaceOf puts a new file in place when one is named.
    const std::string& dataName = place.file == headerFile ? std::string() : place.file->path();
    const std::uint64_t length = place.file->length();
    // Bytes from the start of the data to the end of the file; the test keeps the unsigned
    // subtraction from wrapping.
    const std::uint64_t held = length > place.start ? length - place.start : 0;
    std::unique_ptr<ElementSource> source;
    const std::string what = "reading " + grid.description.voxelsText() + " of " + path;
    switch (encoding) {
        case Encoding::Raw: {
            // Also 0 when the voxels lie at the end of the file, so that all the bytes held count
            // as available to them.
            const std::uint64_t skip = byteSkip.value_or(0);
            const std::uint64_t bytes =
                requireElementBytes(path, dataName, elements, type, held > skip ? held - skip : 0);
            // Relies on the check above: enough bytes are there, so length - bytes cannot wrap.
            // With a byte skip of -1, a file of 1000 bytes and 600 bytes of voxels, they begin at
            // 400, whatever lies between them and the header.
            const std::uint64_t start = byteSkip ? place.start + skip : length - bytes;
            source = fileElements(place.file, start, type, bigEndian);
            break;
        }
        case Encoding::Gzip: {
            // The length of compressed data is no limit for the inflated size, so none is given
            // here. The next check asks instead whether a stream as short as held could inflate to
            // so many bytes.
            const std::uint64_t bytes = requireElementBytes(path, dataName, elements, type, UINT64_MAX);
            if (held < leastCompressedBytes(bytes))
                throw std::runtime_error("cannot read " + path + ": its compressed voxels (" + std::to_string(held) +
                                         " bytes) cannot hold the " + std::to_string(bytes) + " bytes it declares");
            // Captured by value, because the function runs when openNrrdFile and its locals are
            // gone; the copied shared pointer keeps the file alive.
            source = decodedElements(elements, type, what, [file = place.file, start = place.start, held, bytes,
                                                            type, bigEndian, elements](unsigned char* out) {
                inflateExactly(*file, start, held, out, bytes);
                // True when the file's order is not the host's: big-endian data on a little-endian
                // host, or little-endian data on a big-endian one.
                if (bigEndian == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
                    swapEachValue(out, std::size_t(elements), voxelBytes(type));
            });
            break;
        }
        case Encoding::Text:
        case Encoding::Hex: {
            // Each value takes at least one character and a separator.
            requireElementBytes(path, dataName, elements, type, UINT64_MAX);
            // Refuses a small file that declares a huge grid before its text is decoded.
            if (elements > held)
                throw std::runtime_error("cannot read " + path + ": it holds " + std::to_string(held) +
                                         " bytes of text, too few for the " + std::to_string(elements) +
                                         " values it declares");
            const bool text = encoding == Encoding::Text;
            source = decodedElements(elements, type, what, [file = place.file, start = place.start, type, bigEndian,
                                                            elements, text](unsigned char* out) {
                // Decimal text has no byte order, so readTextElements is given none. Hex digits
                // spell out the stored bytes, so readHexElements needs it.
                if (text)
                    readTextElements(*file, start, type, elements, out);
                else
                    readHexElements(*file, start, type, bigEndian, elements, out);
            });
            break;
        }
    }
    return std::make_unique<StoredVolumeReader>(grid.description, grid.layout, std::move(source));
}
