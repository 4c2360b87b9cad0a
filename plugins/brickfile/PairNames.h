#pragma once

// The names of a brick file pair: the user names the brick file, and the
// header's name and the text of its "filename" element are derived from it.

#include <string>

#include "filesafety/FileNames.h"

namespace brickfile {

// The text of the header's "filename" element: the name after its last slash
// or backslash, the whole name without either. Only the header strips a
// backslash part; the file system never does.
inline std::string headerFilenameText(const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// The header beside a brick file: its name up to the last "." of its name in
// the folder, then ".xml"; ".xml" appended when that name has no ".". A "."
// in a folder name never counts, so the header stays in the same folder.
inline std::string headerFileName(const std::string& brickFileName) {
    const std::size_t dot = brickFileName.rfind('.');
    if (dot == std::string::npos || dot < filesafety::nameInFolderStart(brickFileName)) return brickFileName + ".xml";
    return brickFileName.substr(0, dot) + ".xml";
}

}  // namespace brickfile
