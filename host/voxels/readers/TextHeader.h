#pragma once

// Text headers of the form "key: value" or "key = value" (NRRD, MetaImage),
// read before a library reads them, and the check that the voxels they
// announce are all there.

#include <cstddef>
#include <cstdint>
#include <string>

// Real text headers are a few hundred bytes; what is read of one stops here,
// so that a file that is not one is not read whole in search of its fields.
constexpr std::size_t kMaxTextHeaderBytes = std::size_t(1) << 20;

// The text with its letters A to Z lowered.
std::string lowered(std::string text);

// The value of a header field "key" followed by one of the separators, as
// written; "" when the header has no such field. Keys are matched lowered.
std::string fieldValue(const std::string& path, const std::string& key, const char* separators);

// The readers take a file cut short for a whole one: throws unless the
// voxels' bytes follow start bytes of the header file at path, or of its
// data file when it names one (relative to the header's folder).
void requireVoxelBytes(const std::string& path, std::string dataFile, std::uint64_t start, std::uint64_t bytes);
