#pragma once

// Names of files: where a path's name in its folder starts, and the test of
// how a name ends that every file-name check here uses.

#include <string>

namespace filesafety {

// Whether the name ends with the suffix, ASCII letters compared without
// regard to case (all other bytes as they are).
inline bool hasSuffixIgnoringCase(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    std::string lowered = name.substr(name.size() - suffix.size());
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered == suffix;
}

// Where the name of a path's file starts in its folder: after the last "/".
// A backslash is an ordinary character of a file name here.
inline std::size_t nameInFolderStart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The name of a path's file in its folder: what follows the last "/".
inline std::string nameInFolder(const std::string& path) { return path.substr(nameInFolderStart(path)); }

}  // namespace filesafety
