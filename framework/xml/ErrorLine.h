#pragma once

#include <iostream>
#include <string>

namespace brickvis {

// Writes one error line to the standard error stream, ended by a newline and
// a flush: how the XML reader, the importer and the exporters report.
inline void writeErrorLine(const std::string& line) { std::cerr << line << std::endl; }

}  // namespace brickvis
