#pragma once

#include <string>

// Expected texts name the pair's files by placeholders: "{}" for the brick
// file's path and "{h}" for its header's.
inline std::string withPaths(std::string text, const std::string& brickFile, const std::string& headerFile) {
    for (std::size_t p; (p = text.find("{h}")) != std::string::npos;) text.replace(p, 3, headerFile);
    for (std::size_t p; (p = text.find("{}")) != std::string::npos;) text.replace(p, 2, brickFile);
    return text;
}
