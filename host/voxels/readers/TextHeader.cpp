#include "voxels/readers/TextHeader.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "volume/MemoryBudget.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t fileLength(const std::string& path) {
    std::error_code error;
    const std::uintmax_t length = fs::file_size(path, error);
    return error ? 0 : std::uint64_t(length);
}

}  // namespace

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string fieldValue(const std::string& path, const std::string& key, const char* separators) {
    std::ifstream in(path, std::ios::binary);
    std::size_t read = 0;
    for (std::string line; std::getline(in, line) && read < kMaxTextHeaderBytes;) {
        read += line.size() + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lowered(line).rfind(key, 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(separators, key.size());
        if (value == key.size()) continue;  // a longer key
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return "";
}

void requireVoxelBytes(const std::string& path, std::string dataFile, std::uint64_t start, std::uint64_t bytes) {
    if (!dataFile.empty() && fs::path(dataFile).is_relative()) dataFile = (fs::path(path).parent_path() / dataFile).string();
    const std::string& file = dataFile.empty() ? path : dataFile;
    if (fileLength(file) < brickvis::addBytes(start, bytes))
        throw std::runtime_error("cannot read " + path + ": " + (dataFile.empty() ? "it" : file) + " holds " +
                                 std::to_string(fileLength(file)) + " bytes, fewer than its " +
                                 std::to_string(bytes) + " bytes of voxels" +
                                 (dataFile.empty() ? " after its " + std::to_string(start) + " bytes of header" : ""));
}
