// NRRD files (.nrrd, and detached .nhdr headers) through VTK's reader, their
// headers checked first; raw-encoded voxels are read layer by layer, gzip
// and ascii ones decoded whole.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <vtkNrrdReader.h>
#include <zlib.h>

#include "volume/MemoryBudget.h"
#include "voxels/VolumeFormats.h"
#include "voxels/readers/TextHeader.h"
#include "voxels/readers/VtkReading.h"

namespace {

// The NRRD reader trusts its header: it reads lines until an empty one
// without stopping at a damaged header that has none, and reads beyond its
// fields when one it needs is missing. So the header must be text up to an
// empty line (or the end of a detached header), each line after the first a
// comment or a field "key: value", with a type, an encoding, a dimension and
// that many sizes above 0.
void checkNrrdHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(kMaxTextHeaderBytes, '\0');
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
    if (end == std::string::npos && (header.size() == kMaxTextHeaderBytes || !detached))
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

// NRRD's raw encoding is read layer by layer by the reader; gzip and ascii
// are decoded whole.
bool isRawNrrd(const std::string& path) { return lowered(fieldValue(path, "encoding", ": \t")) == "raw"; }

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

}  // namespace

std::unique_ptr<VolumeReader> openNrrdFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    checkNrrdHeader(path);
    const bool raw = isRawNrrd(path);
    const auto nrrd = vtkSmartPointer<vtkNrrdReader>::New();
    nrrd->SetFileName(path.c_str());
    auto reader = std::make_unique<VtkVolumeReader>(path, nrrd, format.name, raw, true);
    const VolumeDescription& volume = reader->description();
    const std::uint64_t bytes = brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type));
    if (raw) {
        std::string dataFile = fieldValue(path, "data file", ": \t");
        if (dataFile.empty()) dataFile = fieldValue(path, "datafile", ": \t");
        requireVoxelBytes(path, dataFile, dataFile.empty() ? nrrd->GetHeaderSize() : 0, bytes);
    }
    const bool gzip = lowered(fieldValue(path, "encoding", ": \t")).rfind("g", 0) == 0;
    if (gzip && fieldValue(path, "data file", ": \t").empty() && gzipLength(path, nrrd->GetHeaderSize()) < bytes)
        throw std::runtime_error("cannot read " + path + ": its compressed voxels are damaged or fewer than it declares");
    return reader;
}
