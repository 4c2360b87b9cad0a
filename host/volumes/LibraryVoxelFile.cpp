// Volume files read through VTK's image readers. The readers report through
// VTK's output window and logger; both are taken over here, so that what a
// reader says becomes part of one error line of ours instead of text on the
// console.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <vtkAlgorithm.h>
#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkDataSetAttributes.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkLogger.h>
#include <vtkMetaImageReader.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNrrdReader.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkStringArray.h>
#include <vtkTIFFReader.h>
#include <vtkXMLImageDataReader.h>
#include <zlib.h>

#include "filesafety/FileNames.h"
#include "volume/MemoryBudget.h"
#include "volumes/VoxelFile.h"

namespace fs = std::filesystem;

namespace {

// Keeps the error messages of VTK's readers instead of printing them.
class MessageCollector : public vtkOutputWindow {
public:
    static MessageCollector* New();
    vtkTypeMacro(MessageCollector, vtkOutputWindow);

    void DisplayText(const char* text) override { keep(text); }
    void DisplayErrorText(const char* text) override { keep(text); }
    void DisplayWarningText(const char*) override {}
    void DisplayGenericWarningText(const char*) override {}
    void DisplayDebugText(const char*) override {}

    void clear() { first_.clear(); }
    // The first error since clear, without VTK's source location and object
    // address: "vtkNrrdReader (0x55d0): Unknown type" gives "Unknown type".
    const std::string& first() const { return first_; }

private:
    void keep(const char* text) {
        if (!first_.empty() || !text) return;
        std::string message = text;
        const std::size_t object = message.find("): ");
        if (object != std::string::npos) message = message.substr(object + 3);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        const std::size_t line = message.find('\n');
        first_ = message.substr(0, line);
        // The pipeline's own report names objects by address only.
        if (first_.empty() || first_.find("returned failure for request") != std::string::npos)
            first_ = "the reader refused it";
    }

    std::string first_;
};

vtkStandardNewMacro(MessageCollector);

// The collector, installed once as VTK's output window; the logger is
// silenced, as some readers log their errors directly.
MessageCollector& messages() {
    static MessageCollector* const collector = [] {
        vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
        MessageCollector* made = MessageCollector::New();
        vtkOutputWindow::SetInstance(made);  // holds its own reference
        made->Delete();
        return made;
    }();
    return *collector;
}

// The libraries below VTK's readers (MetaImage's above all) also write to
// the standard error stream themselves: while a reader runs, the stream and
// the descriptor beneath it lead nowhere.
class QuietStandardError {
public:
    QuietStandardError() : saved_(std::cerr.rdbuf(&nowhere_)) {
        std::fflush(stderr);
        savedFd_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (savedFd_ >= 0) {
            ::dup2(savedFd_, 2);
            ::close(savedFd_);
        }
        std::cerr.rdbuf(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    struct Nowhere : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    };
    Nowhere nowhere_;
    std::streambuf* saved_;
    int savedFd_ = -1;
};

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool endsWith(const std::string& name, const char* suffix) { return filesafety::hasSuffixIgnoringCase(name, suffix); }

enum class Format { Nrrd, MetaImage, Nifti, Tiff, ImageData, Unknown };

Format formatOfName(const std::string& name) {
    if (endsWith(name, ".nrrd") || endsWith(name, ".nhdr")) return Format::Nrrd;
    if (endsWith(name, ".mha") || endsWith(name, ".mhd")) return Format::MetaImage;
    if (endsWith(name, ".nii") || endsWith(name, ".nii.gz")) return Format::Nifti;
    if (endsWith(name, ".tif") || endsWith(name, ".tiff")) return Format::Tiff;
    if (endsWith(name, ".vti")) return Format::ImageData;
    return Format::Unknown;
}

const char* formatName(Format format) {
    switch (format) {
        case Format::Nrrd: return "NRRD";
        case Format::MetaImage: return "MetaImage";
        case Format::Nifti: return "NIfTI";
        case Format::Tiff: return "TIFF";
        case Format::ImageData: return "VTK image data";
        case Format::Unknown: break;
    }
    return "";
}

// NRRD headers are a few hundred bytes; what is read of one stops here, so
// that a file that is not one is not read whole in search of its fields.
constexpr std::size_t kMaxNrrdHeaderBytes = std::size_t(1) << 20;

// The value of a header field "key" followed by one of the separators, as
// written; "" when the header has no such field. Keys are matched lowered.
std::string fieldValue(const std::string& path, const std::string& key, const char* separators) {
    std::ifstream in(path, std::ios::binary);
    std::size_t read = 0;
    for (std::string line; std::getline(in, line) && read < kMaxNrrdHeaderBytes;) {
        read += line.size() + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lowered(line).rfind(key, 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(separators, key.size());
        if (value == key.size()) continue;  // a longer key
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return "";
}

// NRRD's raw encoding is read layer by layer by the reader; gzip and ascii
// are decoded whole.
bool isRawNrrd(const std::string& path) { return lowered(fieldValue(path, "encoding", ": \t")) == "raw"; }

std::uint64_t fileLength(const std::string& path) {
    std::error_code error;
    const std::uintmax_t length = fs::file_size(path, error);
    return error ? 0 : std::uint64_t(length);
}

// The uncompressed voxels of a NRRD or MetaImage file lie after its header or
// in a data file beside it; the readers take a file cut short for a whole
// one, so its length is checked here. Compressed voxels, lists of data files
// and what the reader finds anyway are left to the reader.
void checkDataLength(const std::string& path, Format format, vtkAlgorithm* reader, std::uint64_t bytes) {
    std::string dataFile;
    std::uint64_t start = 0;
    if (format == Format::Nrrd) {
        dataFile = fieldValue(path, "data file", ": \t");
        if (dataFile.empty()) dataFile = fieldValue(path, "datafile", ": \t");
        if (dataFile.empty()) start = static_cast<vtkImageReader2*>(reader)->GetHeaderSize();
    } else if (format == Format::MetaImage) {
        if (lowered(fieldValue(path, "compresseddata", " =\t")) == "true") return;
        dataFile = fieldValue(path, "elementdatafile", " =\t");
        if (dataFile.empty() || lowered(dataFile) == "list" || dataFile.find('%') != std::string::npos) return;
        if (lowered(dataFile) == "local") {
            std::ifstream in(path, std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (lowered(line).rfind("elementdatafile", 0) == 0) break;
            start = std::uint64_t(in.tellg());
            dataFile.clear();
        }
    } else {
        return;
    }
    if (!dataFile.empty() && fs::path(dataFile).is_relative()) dataFile = (fs::path(path).parent_path() / dataFile).string();
    const std::string& file = dataFile.empty() ? path : dataFile;
    if (fileLength(file) < brickvis::addBytes(start, bytes))
        throw std::runtime_error("cannot read " + path + ": " + (dataFile.empty() ? "it" : file) + " holds " +
                                 std::to_string(fileLength(file)) + " bytes, fewer than its " +
                                 std::to_string(bytes) + " bytes of voxels" +
                                 (dataFile.empty() ? " after its " + std::to_string(start) + " bytes of header" : ""));
}

// Voxel types by VTK's scalar type; false for those brickvis does not read.
bool voxelTypeOf(int vtkType, VoxelType& type) {
    switch (vtkType) {
        case VTK_UNSIGNED_CHAR: type = VoxelType::U8; return true;
        case VTK_CHAR:
        case VTK_SIGNED_CHAR: type = VoxelType::I8; return true;
        case VTK_UNSIGNED_SHORT: type = VoxelType::U16; return true;
        case VTK_SHORT: type = VoxelType::I16; return true;
        case VTK_UNSIGNED_INT: type = VoxelType::U32; return true;
        case VTK_INT: type = VoxelType::I32; return true;
        case VTK_FLOAT: type = VoxelType::F32; return true;
        case VTK_DOUBLE: type = VoxelType::F64; return true;
        default: return false;
    }
}

// The files of a folder of slices: all its TIFF or all its PNG files, in
// the natural order of their names; other files are left out.
std::vector<std::string> sliceFiles(const std::string& folder, Format& format) {
    std::vector<std::string> tiff, png;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error)) continue;
        if (endsWith(name, ".tif") || endsWith(name, ".tiff")) tiff.push_back(name);
        if (endsWith(name, ".png")) png.push_back(name);
    }
    if (error) throw std::runtime_error("cannot read folder " + folder + ": " + error.message());
    if (!tiff.empty() && !png.empty())
        throw std::runtime_error(folder + " holds both TIFF and PNG files: a folder of slices holds one kind");
    if (tiff.empty() && png.empty()) throw std::runtime_error(folder + " holds no TIFF or PNG slices");
    format = tiff.empty() ? Format::Unknown : Format::Tiff;
    std::vector<std::string> names = tiff.empty() ? png : tiff;
    std::sort(names.begin(), names.end(), naturalLess);
    for (std::string& name : names) name = (fs::path(folder) / name).string();
    return names;
}

template <typename Reader>
vtkSmartPointer<vtkAlgorithm> fileReader(const std::string& path) {
    auto reader = vtkSmartPointer<Reader>::New();
    reader->SetFileName(path.c_str());
    return reader;
}

vtkSmartPointer<vtkAlgorithm> readerFor(Format format, const std::string& path) {
    switch (format) {
        case Format::Nrrd: return fileReader<vtkNrrdReader>(path);
        case Format::MetaImage: return fileReader<vtkMetaImageReader>(path);
        case Format::Nifti: return fileReader<vtkNIFTIImageReader>(path);
        case Format::Tiff: return fileReader<vtkTIFFReader>(path);
        case Format::ImageData: return fileReader<vtkXMLImageDataReader>(path);
        case Format::Unknown: break;
    }
    return nullptr;
}

// A folder of slices: one 2D file per layer, bottom first.
// The first count bytes of a file, through gzip when it is compressed
// (plain bytes pass through unchanged); fewer when it is shorter.
std::string leadingBytes(const std::string& path, std::size_t count) {
    std::string bytes(count, '\0');
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return "";
    const int got = gzread(file, &bytes[0], unsigned(count));
    gzclose(file);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

template <typename T>
T fieldAt(const std::string& header, std::size_t offset, bool swapped) {
    T value;
    std::memcpy(&value, header.data() + offset, sizeof value);
    if (swapped) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
        std::reverse(bytes, bytes + sizeof value);
    }
    return value;
}

// The NIfTI reader trusts its header's data type and dimensions and reads
// out of bounds on a damaged one: they are checked here first.
void checkNiftiHeader(const std::string& path) {
    const std::string header = leadingBytes(path, 540);
    const auto refuse = [&path](const std::string& why) {
        throw std::runtime_error("cannot read " + path + ": its NIfTI header is damaged (" + why + ")");
    };
    if (header.size() < 348) refuse("it is shorter than a header");
    const bool swapped = fieldAt<std::int32_t>(header, 0, false) != 348 && fieldAt<std::int32_t>(header, 0, false) != 540;
    const std::int32_t size = fieldAt<std::int32_t>(header, 0, swapped);
    if (size != 348 && (size != 540 || header.size() < 540)) refuse("header size " + std::to_string(size));
    const bool two = size == 540;
    const int dimensions = two ? int(fieldAt<std::int64_t>(header, 16, swapped)) : fieldAt<std::int16_t>(header, 40, swapped);
    if (dimensions < 1 || dimensions > 7) refuse(std::to_string(dimensions) + " dimensions");
    for (int i = 1; i <= dimensions; ++i) {
        const std::int64_t n = two ? fieldAt<std::int64_t>(header, 16 + 8 * i, swapped)
                                   : fieldAt<std::int16_t>(header, 40 + 2 * i, swapped);
        if (n < 1) refuse("size " + std::to_string(n) + " along axis " + std::to_string(i));
    }
    const int type = fieldAt<std::int16_t>(header, two ? 12 : 70, swapped);
    const int bits = fieldAt<std::int16_t>(header, two ? 14 : 72, swapped);
    // The data types the reader reads, with their bits per voxel.
    static const std::pair<int, int> kTypes[] = {{2, 8},    {4, 16},   {8, 32},   {16, 32},  {64, 64},   {128, 24},
                                                 {256, 8},  {512, 16}, {768, 32}, {1024, 64}, {1280, 64}, {2304, 32}};
    const bool known = std::any_of(std::begin(kTypes), std::end(kTypes),
                                   [&](const std::pair<int, int>& t) { return t.first == type && t.second == bits; });
    if (!known) refuse("data type " + std::to_string(type) + " of " + std::to_string(bits) + " bits");
}

// The NRRD reader trusts its header: it reads lines until an empty one
// without stopping at a damaged header that has none, and reads beyond its
// fields when one it needs is missing. So the header must be text up to an
// empty line (or the end of a detached header), each line after the first a
// comment or a field "key: value", with a type, an encoding, a dimension and
// that many sizes above 0.
void checkNrrdHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(kMaxNrrdHeaderBytes, '\0');
    in.read(&header[0], std::streamsize(header.size()));
    header.resize(std::size_t(in.gcount()));
    const auto refuse = [&path](const std::string& why) {
        throw std::runtime_error("cannot read " + path + ": its NRRD header is damaged (" + why + ")");
    };
    if (header.rfind("NRRD", 0) != 0) refuse("it does not begin with NRRD");
    std::size_t end = header.find("\n\n");
    const std::size_t crlf = header.find("\n\r\n");
    if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) end = crlf;
    const bool detached = !fieldValue(path, "data file", ": \t").empty() || !fieldValue(path, "datafile", ": \t").empty();
    if (end == std::string::npos && (header.size() == kMaxNrrdHeaderBytes || !detached))
        refuse("no empty line ends it");
    std::istringstream lines(header.substr(0, end == std::string::npos ? header.size() : end));
    std::string line;
    std::getline(lines, line);
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        for (const char c : line)
            if ((c < 0x20 && c != '\t') || static_cast<unsigned char>(c) >= 0x7f) refuse("bytes that are no text");
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) refuse("a line that is no field: " + line.substr(0, 40));
        fields[lowered(line.substr(0, colon))] = line.substr(colon + 1);
    }
    for (const char* key : {"type", "encoding", "dimension", "sizes"})
        if (!fields.count(key)) refuse(std::string("no ") + key);
    std::istringstream dimensionText(fields["dimension"]);
    int dimension = 0;
    if (!(dimensionText >> dimension) || dimension < 1 || dimension > 16) refuse("dimension " + fields["dimension"]);
    std::istringstream sizes(fields["sizes"]);
    long long size = 0;
    for (int axis = 0; axis < dimension; ++axis)
        if (!(sizes >> size) || size < 1) refuse("sizes " + fields["sizes"]);
}

// The decompressed length of the gzip stream from offset on; the NRRD
// reader does not stop on a damaged stream, so it is measured here first.
std::uint64_t gzipLength(const std::string& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::lseek(fd, off_t(offset), SEEK_SET) < 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    gzFile file = gzdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return 0;
    }
    std::vector<char> chunk(std::size_t(1) << 20);
    std::uint64_t length = 0;
    for (int got; (got = gzread(file, chunk.data(), unsigned(chunk.size()))) > 0;) length += std::uint64_t(got);
    int error = Z_OK;
    gzerror(file, &error);
    gzclose(file);
    return error == Z_OK || error == Z_STREAM_END ? length : 0;
}

vtkSmartPointer<vtkImageReader2> sliceReader(Format format) {
    if (format == Format::Tiff) return vtkSmartPointer<vtkTIFFReader>::New();
    return vtkSmartPointer<vtkPNGReader>::New();
}

// Throws the reader's first error since the messages were cleared, if any.
void throwIfFailed(vtkAlgorithm* reader, const std::string& path) {
    if (messages().first().empty() && reader->GetErrorCode() == 0) return;
    const std::string detail = messages().first().empty() ? "the reader failed" : messages().first();
    throw std::runtime_error("cannot read " + path + ": " + detail);
}

// Has the reader read what its file declares, quietly.
void readInformation(vtkAlgorithm* reader) {
    const QuietStandardError quiet;
    reader->UpdateInformation();
}

// The TIFF reader closes the file it opened for its information only once
// it has read from it: a reader that is let go unread reads one voxel first.
// (It reads a multi-page file wrongly after such a read: not before a read.)
void closeUnreadTiff(vtkAlgorithm* reader) {
    vtkInformation* info = reader->GetOutputInformation(0);
    if (!vtkTIFFReader::SafeDownCast(reader) || !info->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT())) return;
    int extent[6];
    info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
    const int voxel[6] = {extent[0], extent[0], extent[2], extent[2], extent[4], extent[4]};
    const QuietStandardError quiet;
    reader->UpdateExtent(voxel);
}

// What a slice declares: its extent, its scalar type and values per pixel.
struct SliceShape {
    int extent[6] = {0, -1, 0, -1, 0, -1};
    int type = 0;
    int components = 0;

    bool operator==(const SliceShape& o) const {
        return std::equal(extent, extent + 6, o.extent) && type == o.type && components == o.components;
    }
    std::string text() const {
        return std::to_string(std::int64_t(extent[1]) - extent[0] + 1) + " x " +
               std::to_string(std::int64_t(extent[3]) - extent[2] + 1) + " pixels of " +
               vtkImageScalarTypeNameMacro(type) + (components == 1 ? "" : " x " + std::to_string(components));
    }
};

SliceShape shapeOf(Format format, const std::string& file) {
    const vtkSmartPointer<vtkImageReader2> reader = sliceReader(format);
    reader->SetFileName(file.c_str());
    messages().clear();
    readInformation(reader);
    throwIfFailed(reader, file);
    SliceShape shape;
    std::copy(reader->GetDataExtent(), reader->GetDataExtent() + 6, shape.extent);
    shape.type = reader->GetDataScalarType();
    shape.components = reader->GetNumberOfScalarComponents();
    closeUnreadTiff(reader);
    return shape;
}

// The reader reads every slice in the first one's shape, and does not
// survive one of another: each slice must be 2D and shaped like the first.
vtkSmartPointer<vtkAlgorithm> sliceReaderFor(Format format, const std::vector<std::string>& files) {
    const SliceShape first = shapeOf(format, files.front());
    auto names = vtkSmartPointer<vtkStringArray>::New();
    for (const std::string& file : files) {
        const SliceShape shape = shapeOf(format, file);
        if (shape.extent[4] != shape.extent[5])
            throw std::runtime_error("slice " + file + " holds more than one image: a folder of slices holds 2D images");
        if (!(shape == first))
            throw std::runtime_error("slice " + file + " is " + shape.text() + ", unlike the first slice " +
                                     files.front() + " (" + first.text() + ")");
        names->InsertNextValue(file);
    }
    const vtkSmartPointer<vtkImageReader2> reader = sliceReader(format);
    reader->SetFileNames(names);
    return reader;
}

std::int64_t extentVoxels(const int* extent, int axis) {
    return std::int64_t(extent[2 * axis + 1]) - std::int64_t(extent[2 * axis]) + 1;
}

class LibrarySource : public VoxelSource {
public:
    LibrarySource(const std::string& path, vtkSmartPointer<vtkAlgorithm> reader, const std::string& format,
                  bool streams, bool fileSpacing)
        : path_(path), reader_(std::move(reader)), streams_(streams) {
        description_.format = format;
        messages().clear();
        readInformation(reader_);
        try {
            throwIfFailed(reader_, path_);
            describe(fileSpacing);
        } catch (...) {
            closeUnreadTiff(reader_);
            throw;
        }
    }

    bool readsLayersAlone() const override { return streams_; }

    const void* layers(std::uint32_t first, std::uint32_t count) override {
        if (streams_) {
            int extent[6] = {extent_[0], extent_[1], extent_[2], extent_[3], extent_[4] + int(first),
                             extent_[4] + int(first + count) - 1};
            return read(extent);
        }
        if (!image_) {
            brickvis::requireMemory(description_.voxels() * voxelBytes(description_.type),
                          "reading " + description_.voxelsText());
            whole_ = static_cast<const unsigned char*>(read(extent_));
        }
        return whole_ + description_.layerBytes() * first;
    }

private:
    void describe(bool fileSpacing) {
        vtkInformation* info = reader_->GetOutputInformation(0);
        if (!info->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()))
            throw std::runtime_error("cannot read " + path_ + ": it declares no size");
        info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent_);
        describeScalars(info);
        describeSize();
        if (fileSpacing && info->Has(vtkDataObject::SPACING())) describeSpacing(info);
    }

    void describeSize() {
        for (int axis = 0; axis < 3; ++axis)
            if (extentVoxels(extent_, axis) <= 0 || extentVoxels(extent_, axis) > UINT32_MAX)
                throw std::runtime_error("cannot read " + path_ + ": it declares no voxels");
        description_.width = std::uint32_t(extentVoxels(extent_, 0));
        description_.height = std::uint32_t(extentVoxels(extent_, 1));
        description_.depth = std::uint32_t(extentVoxels(extent_, 2));
        if (description_.depth == 1)
            throw std::runtime_error(path_ + " is a 2D image of " + std::to_string(description_.width) + " x " +
                                     std::to_string(description_.height) +
                                     " pixels, not a volume: give a folder of slices or a volume file");
    }

    void describeScalars(vtkInformation* info) {
        vtkInformation* scalars = vtkDataObject::GetActiveFieldInformation(
            info, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::SCALARS);
        if (!scalars) throw std::runtime_error("cannot read " + path_ + ": it declares no voxel values");
        const int components = scalars->Has(vtkDataObject::FIELD_NUMBER_OF_COMPONENTS())
                                   ? scalars->Get(vtkDataObject::FIELD_NUMBER_OF_COMPONENTS())
                                   : 1;
        if (components != 1)
            throw std::runtime_error(path_ + " holds " + std::to_string(components) +
                                     " values per voxel (a vector or multi-channel image); brickvis converts "
                                     "one value per voxel");
        const int type = scalars->Get(vtkDataObject::FIELD_ARRAY_TYPE());
        if (!voxelTypeOf(type, description_.type))
            throw std::runtime_error(path_ + " holds voxels of type " + vtkImageScalarTypeNameMacro(type) +
                                     "; brickvis converts u8, i8, u16, i16, u32, i32, f32 and f64");
        scalarType_ = type;
    }

    void describeSpacing(vtkInformation* info) {
        double spacing[3];
        info->Get(vtkDataObject::SPACING(), spacing);
        for (double s : spacing)
            if (!std::isfinite(s) || !(std::fabs(s) > 0.0) || std::fabs(s) > 3.4e38)
                throw std::runtime_error(path_ + " declares a voxel spacing of " + std::to_string(spacing[0]) + " " +
                                         std::to_string(spacing[1]) + " " + std::to_string(spacing[2]) +
                                         ", not a positive size; give --scale");
        // A negative spacing only says the axis runs the other way.
        description_.spacing = Vector(std::fabs(spacing[0]), std::fabs(spacing[1]), std::fabs(spacing[2]));
    }

    // Reads the extent and checks that the reader gave what the file
    // declared. The reader may keep layers it read before: its output then
    // holds more layers than asked for.
    const void* read(const int* extent) {
        messages().clear();
        image_ = nullptr;
        int updated = 0;
        {
            const QuietStandardError quiet;
            updated = reader_->UpdateExtent(extent);
        }
        throwIfFailed(reader_, path_);
        vtkImageData* image = vtkImageData::SafeDownCast(reader_->GetOutputDataObject(0));
        vtkDataArray* scalars = image ? image->GetPointData()->GetScalars() : nullptr;
        int got[6] = {0, -1, 0, -1, 0, -1};
        if (image) image->GetExtent(got);
        const bool holdsExtent = got[0] == extent[0] && got[1] == extent[1] && got[2] == extent[2] &&
                                 got[3] == extent[3] && got[4] <= extent[4] && got[5] >= extent[5];
        const std::uint64_t layers = std::uint64_t(std::int64_t(got[5]) - got[4] + 1);
        if (!updated || !scalars || !holdsExtent || scalars->GetDataType() != scalarType_ ||
            scalars->GetNumberOfComponents() != 1 ||
            std::uint64_t(scalars->GetNumberOfTuples()) != description_.layerVoxels() * layers)
            throw std::runtime_error("cannot read " + path_ + ": it is damaged or shorter than it declares");
        image_ = image;
        return static_cast<const unsigned char*>(image->GetScalarPointer()) +
               description_.layerBytes() * std::uint64_t(extent[4] - got[4]);
    }

    std::string path_;
    vtkSmartPointer<vtkAlgorithm> reader_;
    bool streams_;
    int extent_[6] = {0, -1, 0, -1, 0, -1};
    int scalarType_ = 0;
    vtkSmartPointer<vtkImageData> image_;
    const unsigned char* whole_ = nullptr;  // the voxels of a file read whole
};

}  // namespace

bool isVolumeFileName(const std::string& path) {
    std::error_code ignored;
    return formatOfName(path) != Format::Unknown || endsWith(path, ".png") || fs::is_directory(path, ignored);
}

std::unique_ptr<VoxelSource> openVolumeFile(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw std::runtime_error("cannot read " + path + ": No such file or directory");
    if (fs::is_directory(status)) {
        Format format = Format::Unknown;
        const std::vector<std::string> files = sliceFiles(path, format);
        // Slices store no distance between them: the spacing is 1, --scale sets another.
        return std::make_unique<LibrarySource>(path, sliceReaderFor(format, files),
                                               format == Format::Tiff ? "TIFF slices" : "PNG slices", false, false);
    }
    const Format format = formatOfName(path);
    if (format == Format::Unknown) {
        if (endsWith(path, ".png"))
            throw std::runtime_error(path + " is a 2D image, not a volume: give a folder of PNG slices");
        // Like a name no importer accepts, a usage error.
        throw std::invalid_argument("cannot tell the format of " + path +
                                 " from its name: expected .nrrd, .nhdr, .mha, .mhd, .nii, .nii.gz, .tif, .tiff, "
                                 ".vti, a folder of slices, or a raw file with --size and --type");
    }
    if (!fs::is_regular_file(status)) throw std::runtime_error(path + " is not a regular file");
    if (format == Format::Nifti) checkNiftiHeader(path);
    if (format == Format::Nrrd) checkNrrdHeader(path);
    // MetaImage is read whole: its reader does not read part of a file.
    const bool raw = format == Format::Nrrd && isRawNrrd(path);
    vtkSmartPointer<vtkAlgorithm> reader = readerFor(format, path);
    auto source = std::make_unique<LibrarySource>(path, reader, formatName(format), raw, format != Format::Tiff);
    const VolumeDescription& volume = source->description();
    const std::uint64_t bytes = brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type));
    if (raw || format == Format::MetaImage) checkDataLength(path, format, reader, bytes);
    if (format == Format::Nrrd && lowered(fieldValue(path, "encoding", ": \t")).rfind("g", 0) == 0 &&
        fieldValue(path, "data file", ": \t").empty() &&
        gzipLength(path, static_cast<vtkImageReader2*>(reader.Get())->GetHeaderSize()) < bytes)
        throw std::runtime_error("cannot read " + path + ": its compressed voxels are damaged or fewer than it declares");
    return source;
}
