#pragma once

#include <string>

// Names compared as people sort them: runs of digits by their number, so
// "slice9.png" comes before "slice10.png".
bool naturalLess(const std::string& a, const std::string& b);
