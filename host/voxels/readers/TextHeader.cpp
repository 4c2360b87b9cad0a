/*
 * Reads the lines of a text header and offers the small string helpers to pick them apart.
 * readHeaderLines loads a bounded start of the file, cuts it at newlines, checks the bytes and
 * stops at a blank line, at the wanted last field or at the end of what it loaded. It compares
 * keys through keyOf, which trims and lowers them, so lastField must be given lowered.
 */
#include "voxels/readers/TextHeader.h"

#include <filesystem>
#include <stdexcept>

#include "voxels/readers/DeclaredValues.h"

namespace fs = std::filesystem;

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Blank text has no last character to keep either, so it is answered before the substr.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string keyOf(const std::string& line, const char* separators) {
    // Without a separator the whole line is the key. With "=:", the line "DimSize = 4 4" gives
    // "dimsize".
    return lowered(trimmed(line.substr(0, line.find_first_of(separators))));
}

HeaderLines readHeaderLines(const CheckedFile& file, const std::string& format, char comment,
                            const std::string& lastField) {
    const std::string bytes = file.readUpTo(0, kMostHeaderBytes);
    HeaderLines header;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t newline = bytes.find('\n', start);
        // A line still open at the limit may go on beyond it; in a shorter file, the last line may
        // lack its newline.
        if (newline == std::string::npos && bytes.size() == kMostHeaderBytes)
            refuseHeader(file.path(), format, "no line ends it within its first " + std::to_string(kMostHeaderBytes) +
                                                  " bytes");
        const std::size_t end = newline == std::string::npos ? bytes.size() : newline;
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Moved on before the checks below, so that end also counts the line that stops the
        // header: "NRRD0004\n\n" ends at 10.
        start = newline == std::string::npos ? bytes.size() : newline + 1;
        if (line.empty()) {
            header.ended = true;
            break;
        }
        const bool isComment = line[0] == comment;
        for (const char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f || (u > 0x7f && !isComment))
                refuseHeader(file.path(), format, "bytes that are no text in line " +
                                                      std::to_string(header.lines.size() + 1));
        }
        header.lines.push_back(line);
        if (!lastField.empty() && keyOf(line, "=:") == lastField) {
            header.ended = true;
            break;
        }
    }
    header.end = start;
    return header;
}

std::string besideHeader(const std::string& header, const std::string& dataFile) {
    // A relative name joins the header's folder: "/data/a.mhd" and "a.raw" give "/data/a.raw".
    if (fs::path(dataFile).is_absolute()) return dataFile;
    return (fs::path(header).parent_path() / dataFile).string();
}
