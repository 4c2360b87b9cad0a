/*
 * Turns a request for a volume file into an open reader, and words the usage text and refusals,
 * from one static table of formats. openVolume calls openByFormat, which looks for a raw layout,
 * then a store, then a folder, then a known suffix, and either opens the matching row's reader
 * here or passes the request as text to a child program. There openNamedFormatReader finds the row
 * again by its name. Back in openVolume the reader is wrapped in adapters, so each format's own
 * reader can report the file as it is stored.
 */
#include "voxels/VolumeFormats.h"

#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "filesafety/FileNames.h"
#include "voxels/ContainedReader.h"
#include "voxels/ReaderAdapters.h"

namespace fs = std::filesystem;

// The readers, each defined in its file in readers/.
std::unique_ptr<VolumeReader> openNrrdFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openMetaImageFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openNiftiFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openTiffFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openImageDataFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openSliceFolder(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openRawFile(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openOmeZarrStore(const VolumeRequest& request, const VolumeFormat& format);
std::unique_ptr<VolumeReader> openDicomFile(const VolumeRequest& request, const VolumeFormat& format);

// The table is built at the first call and stays constant until the program ends, so references
// and pointers to its rows may be kept.
const std::vector<VolumeFormat>& volumeFormats() {
    using R = Recognition;
    static const std::vector<VolumeFormat> formats = {
        // name, listed, expected, recognition, suffixes, holds, reader, contained reader
        {"NRRD", "NRRD", nullptr, R::Suffix, {".nrrd", ".nhdr"}, Holds::Volume, openNrrdFile, nullptr},
        {"MetaImage", "MetaImage", nullptr, R::Suffix, {".mha", ".mhd"}, Holds::Volume, openMetaImageFile, nullptr},
        {"NIfTI", "NIfTI", nullptr, R::Suffix, {".nii", ".nii.gz"}, Holds::Volume, openNiftiFile, nullptr},
        {"TIFF", "multi-page TIFF", nullptr, R::Suffix, {".tif", ".tiff"}, Holds::Volume, openTiffFile,
         "TIFF reader"},
        {"VTK image data", "VTK image data", nullptr, R::Suffix, {".vti"}, Holds::Volume, openImageDataFile,
         "VTK image data reader"},
        {"DICOM", "multi-frame DICOM", nullptr, R::Suffix, {".dcm"}, Holds::Volume, openDicomFile, "DICOM reader"},
        {"PNG", nullptr, nullptr, R::Suffix, {".png"}, Holds::Picture, nullptr, nullptr},
        {"OME-Zarr", "store in OME-Zarr (NGFF 0.4 or 0.5): a .ome.zarr folder or a Zarr group of one image", nullptr,
         R::Store, {}, Holds::Volume, openOmeZarrStore, nullptr},
        {"slices", "folder of 2D TIFF or PNG slices, taken in the natural order of their names, or of the DICOM "
                   "slices of a series, taken along their normal",
         "a folder of slices", R::Folder, {}, Holds::Volume, openSliceFolder, "slice reader"},
        {"raw", "raw file of W*H*D voxels (x fastest, then y, then z) with --size, --type",
         "a raw file with --size and --type", R::RawOptions, {}, Holds::Volume, openRawFile, nullptr},
    };
    return formats;
}

namespace {

// Returns the first matching row, so it suits Folder, Store and RawOptions, which have one row
// each; asked for Suffix it would give NRRD whatever the file.
const VolumeFormat& formatRecognisedAs(Recognition recognition) {
    for (const VolumeFormat& format : volumeFormats())
        if (format.recognition == recognition) return format;
    throw std::logic_error("no volume format is recognised that way");
}

// Looks only at the name, not at the disk, and the first matching row wins: scan.nii.gz is NIfTI
// through its second suffix, while scan.gz gives null. Rows without suffixes can't match.
const VolumeFormat* formatOfName(const std::string& path) {
    for (const VolumeFormat& format : volumeFormats())
        for (const std::string& suffix : format.suffixes)
            if (filesafety::hasSuffixIgnoringCase(path, suffix)) return &format;
    return nullptr;
}

// The parts joined by between, the last by last: "a, b or c".
std::string joined(const std::vector<std::string>& parts, const std::string& between, const std::string& last) {
    std::string text;
    // The first part is tested for before the last, so a single part comes out bare, and two parts
    // are joined by last alone.
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? last : between) + parts[i];
    return text;
}

// "cannot tell the format of X from its name: expected .nrrd, ..., a folder
// of slices, or a raw file with --size and --type".
std::string unknownFormat(const std::string& path) {
    std::vector<std::string> expected;
    // Pictures are left out because openVolume would refuse them too. The store row adds nothing,
    // having neither an expected text nor suffixes.
    for (const VolumeFormat& format : volumeFormats()) {
        if (format.holds != Holds::Volume) continue;
        if (format.expected) expected.push_back(format.expected);
        expected.insert(expected.end(), format.suffixes.begin(), format.suffixes.end());
    }
    return "cannot tell the format of " + path + " from its name: expected " + joined(expected, ", ", ", or ");
}

// The text's words in lines of at most 79 characters, each indented by two.
std::string wrapped(const std::string& text) {
    std::string lines, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The indent is already counted in line.size(): a line of 70 characters takes a word of 8
        // (70 + 1 + 8 = 79), but a word of 9 starts a new line. The test for an empty line lets an
        // overlong word stand unbroken on a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > 79) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "  " : " ") + word;
        start = end + 1;
    }
    return lines + line + "\n";
}

// "3 time points (0 to 2)", "one channel".
std::string countOf(std::uint32_t count, const std::string& what) {
    if (count == 1) return "one " + what;
    return std::to_string(count) + " " + what + "s (0 to " + std::to_string(count - 1) + ")";
}

// Passes when nothing was chosen. Indices are 0-based, so --frame 3 of a file of 3 time points is
// refused with the range 0 to 2.
void requireWithin(const std::optional<std::uint32_t>& chosen, std::uint32_t count, const char* option,
                   const std::string& what, const std::string& path) {
    if (chosen && *chosen >= count)
        throw std::invalid_argument(std::string(option) + " " + std::to_string(*chosen) + " is not in " + path +
                                    ", which holds " + countOf(count, what));
}

// Declared ahead for openVolume; the definition further down, in the reopened unnamed namespace,
// is the same function.
std::unique_ptr<VolumeReader> openByFormat(const VolumeRequest& request);

// An optional value as one argument of the reader program: "" for none,
// "=" and the value for one.
template <typename T>
std::string optionalArgument(const std::optional<T>& value) {
    // The equals sign keeps a value that is an empty string ("=") apart from no value (""); the
    // number 0 travels as "=0".
    if (!value) return "";
    if constexpr (std::is_same_v<T, std::string>)
        return "=" + *value;
    else
        return "=" + std::to_string(*value);
}

// Undoes optionalArgument by dropping the first character, which it takes to be the equals sign
// without checking.
std::optional<std::string> optionalText(const std::string& argument) {
    if (argument.empty()) return std::nullopt;
    return argument.substr(1);
}

std::optional<std::uint32_t> optionalNumber(const std::string& argument) {
    const std::optional<std::string> text = optionalText(argument);
    if (!text) return std::nullopt;
    return std::uint32_t(std::stoul(*text));
}

// What the reader program is told of a request in a format read there (a
// file of a contained format is never raw): the format's name, the path,
// the level, the frame, the channel and the series.
std::vector<std::string> readerArguments(const VolumeFormat& format, const VolumeRequest& request) {
    // The order must match the indices openNamedFormatReader reads, 0 to 5. The level goes without
    // an equals sign because it always has a value.
    return {format.name, request.path, std::to_string(request.level), optionalArgument(request.frame),
            optionalArgument(request.channel), optionalArgument(request.series)};
}

}  // namespace

// Calls the row's open function directly, even for a format with a contained reader, so the child
// program does not start another. The reader comes back without the adapters, which openVolume
// puts round the contained one.
std::unique_ptr<VolumeReader> openNamedFormatReader(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) throw std::invalid_argument("the reader program takes 6 arguments");
    for (const VolumeFormat& format : volumeFormats()) {
        // A row without an open function is passed over, so the name PNG ends in the refusal below
        // instead of a call through a null pointer.
        if (arguments[0] != format.name || !format.open) continue;
        VolumeRequest request(arguments[1]);
        request.level = std::uint32_t(std::stoul(arguments[2]));
        request.frame = optionalNumber(arguments[3]);
        request.channel = optionalNumber(arguments[4]);
        request.series = optionalText(arguments[5]);
        return format.open(request, format);
    }
    throw std::invalid_argument("the reader program knows no format " + arguments[0]);
}

std::unique_ptr<VolumeReader> openVolume(const VolumeRequest& request) {
    std::unique_ptr<VolumeReader> reader = rightHanded(openByFormat(request));
    const VolumeDescription& d = reader->description();
    // Both checks come before oneFrame, which thus gets indices the file holds. d refers into the
    // reader and must not be used once that reader has been moved away.
    requireWithin(request.frame, d.timePoints, "--frame", "time point", request.path);
    requireWithin(request.channel, d.channels, "--channel", "channel", request.path);
    // Choosing one of the two settles the other at 0: --frame 2 alone reads channel 0 of that time
    // point.
    if (request.frame || request.channel) reader = oneFrame(std::move(reader), request.frame.value_or(0), request.channel.value_or(0));
    return scaled(std::move(reader));
}

// Builds what the file holds and the options to give side by side, naming only the dimension that
// has several: 3 time points and 2 channels ask for "--frame T and --channel C", 3 time points and
// one channel for "--frame T" alone.
void requireOneVolume(const VolumeReader& reader, const std::string& path) {
    const VolumeDescription& d = reader.description();
    if (d.timePoints == 1 && d.channels == 1) return;
    std::string holds, options;
    if (d.timePoints > 1) {
        holds = countOf(d.timePoints, "time point");
        options = "--frame T";
    }
    if (d.channels > 1) {
        holds += (holds.empty() ? "" : " and ") + countOf(d.channels, "channel");
        options += (options.empty() ? "" : " and ") + std::string("--channel C");
    }
    throw std::runtime_error(path + " holds " + holds + " of " + d.voxelsText() + ": choose one with " + options);
}

namespace {

std::unique_ptr<VolumeReader> openByFormat(const VolumeRequest& request) {
    // A raw layout outranks the name, so a file called scan.tif that comes with one is read as raw
    // voxels.
    if (request.raw) {
        const VolumeFormat& raw = formatRecognisedAs(Recognition::RawOptions);
        return raw.open(request, raw);
    }
    const std::string& path = request.path;
    // A store's name may be briefly free while a replacement swaps it, or
    // after one was interrupted: its reader settles that first.
    if (isStoreName(path)) {
        // Settled ahead of the folder test, or a folder with Zarr metadata would be taken for a
        // folder of slices.
        const VolumeFormat& store = formatRecognisedAs(Recognition::Store);
        return store.open(request, store);
    }
    // With an error code, status reports a missing file through its result instead of throwing,
    // which leaves the wording to the line below.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw std::runtime_error("cannot read " + path + ": No such file or directory");
    const VolumeFormat* format =
        fs::is_directory(status) ? &formatRecognisedAs(Recognition::Folder) : formatOfName(path);
    // Like a name no importer accepts, a usage error.
    if (!format) throw std::invalid_argument(unknownFormat(path));
    // Must precede the opening below, since a picture's row has no open function to call.
    if (format->holds == Holds::Picture)
        throw std::runtime_error(path + " is a 2D image, not a volume: give a folder of " + format->name + " slices");
    // Needed for names such as scan.nrrd that belong to a pipe or device; a directory of that name
    // has already become a folder of slices.
    if (format->recognition == Recognition::Suffix && !fs::is_regular_file(status))
        throw std::runtime_error(path + " is not a regular file");
    if (!format->containedReader) return format->open(request, *format);
    return openContained({volumeReaderProgram(), readerArguments(*format, request)}, path, format->containedReader);
}

}  // namespace

// The suffix is tried first, so scan.nrrd counts even when no such file exists; a failed look at
// the disk counts as no folder.
bool isVolumeFileName(const std::string& path) {
    std::error_code ignored;
    return formatOfName(path) || isStoreName(path) || fs::is_directory(path, ignored);
}

// A name ending in .zarr is accepted without touching the disk, so it still counts while the
// folder is absent, which openByFormat relies on. Other names need an existing folder with one of
// the four metadata entries directly inside.
bool isStoreName(const std::string& path) {
    if (filesafety::hasSuffixIgnoringCase(path, ".zarr")) return true;
    std::error_code ignored;
    if (!fs::is_directory(path, ignored)) return false;
    for (const char* metadata : {".zgroup", ".zattrs", ".zarray", "zarr.json"})
        if (fs::exists(fs::path(path) / metadata, ignored)) return true;
    return false;
}

std::string volumeFormatsUsage() {
    std::vector<std::string> files, others;
    for (const VolumeFormat& format : volumeFormats()) {
        if (!format.listed) continue;
        if (format.recognition != Recognition::Suffix) {
            others.push_back(std::string("a ") + format.listed);
            continue;
        }
        files.push_back(std::string(format.listed) + " (" + joined(format.suffixes, ", ", ", ") + ")");
    }
    // All suffix formats share one entry, placed before the store, folder and raw entries wherever
    // their rows stand in the table.
    others.insert(others.begin(), "a " + joined(files, ", ", " or ") + " file");
    std::string usage;
    // Each entry is wrapped separately and so starts on a new line; the last ends in a full stop,
    // the others in a semicolon.
    for (std::size_t i = 0; i < others.size(); ++i) usage += wrapped(others[i] + (i + 1 < others.size() ? ";" : "."));
    return usage;
}
