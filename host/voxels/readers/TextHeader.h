#pragma once

// Text headers of the form "key: value" (NRRD) or "key = value" (MetaImage):
// read from the start of a file, at most kMostHeaderBytes of it, checked to
// be text, and split into fields before anything of them is believed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voxels/readers/CheckedFile.h"

// No real header comes near this.
constexpr std::size_t kMostHeaderBytes = std::size_t(1) << 20;

// Real text headers are a few hundred bytes; what is read of one stops here,
// so that a file that is not one is not read whole in search of its fields.
constexpr std::size_t kMaxTextHeaderBytes = std::size_t(1) << 20;

// The text with its letters A to Z lowered.
std::string lowered(std::string text);
// The text without spaces, tabs and carriage returns at either end.
std::string trimmed(const std::string& text);

// A header's lines, up to the first empty line, the line of the field
// lastField (a lowered key; none when empty) or the end of the file: the
// lines, where the header's bytes end (after that last line), and whether
// an empty line or lastField ended it. Throws when the lines hold bytes that are no text
// (control characters; bytes above 127 are taken in comments), or the
// header goes on for kMostHeaderBytes.
struct HeaderLines {
    std::vector<std::string> lines;
    std::uint64_t end = 0;
    bool ended = false;
};
HeaderLines readHeaderLines(const CheckedFile& file, const std::string& format, char comment,
                            const std::string& lastField = "");

// The lowered key of a line "key: value" or "key = value": what comes before
// the first of the separators, trimmed.
std::string keyOf(const std::string& line, const char* separators);

// Fields by their lowered keys, each given once.
using HeaderFields = std::map<std::string, std::string>;

// The file a header names for its voxels, relative to the header's folder.
std::string besideHeader(const std::string& header, const std::string& dataFile);
