#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/Vector.h"

using namespace brickvis;

// The parts of text between separators: none for an empty text, and an
// empty last part after a separator at the end.
std::vector<std::string> split(const std::string& text, char separator);

// Parsers for command-line values; each throws std::invalid_argument with a
// message that names the option and what was expected.

// "WxH" or "WxHxD": count positive whole numbers separated by 'x'.
std::vector<std::uint32_t> parseSize(const std::string& option, const std::string& text, std::size_t count);

// count decimal numbers separated by commas, such as "0.5,-0.2".
std::vector<float> parseNumbers(const std::string& option, const std::string& text, std::size_t count);

// "X,Y,Z".
Vector parseVector(const std::string& option, const std::string& text);

// The value after args[i], advancing i; throws when the option is last.
const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i);
