#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "math/Vector.h"

// The parts of text between separators: none for an empty text, and an
// empty last part after a separator at the end.
std::vector<std::string> split(const std::string& text, char separator);

// Parsers for command-line values; each throws std::invalid_argument with a
// message that names the option and what was expected.

// "WxH" or "WxHxD": count positive whole numbers separated by 'x'.
std::vector<std::uint32_t> parseSize(const std::string& option, const std::string& text, std::size_t count);

// A whole decimal number, digits only; none when text is not one or is
// too large for 64 bits.
std::optional<std::uint64_t> parseWhole(const std::string& text);

// count decimal numbers separated by commas, such as "0.5,-0.2".
std::vector<float> parseNumbers(const std::string& option, const std::string& text, std::size_t count);

// "X,Y,Z".
Vector parseVector(const std::string& option, const std::string& text);

// "X,Y,Z": the coordinates of a voxel, whole numbers from 0.
std::array<std::uint32_t, 3> parseVoxel(const std::string& option, const std::string& text);

// The value after args[i], advancing i; throws when the option is last.
const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i);

// The usage mistakes every command words alike. Each throws
// std::invalid_argument, which brickvis reports in one line and exit status 2.

// "unknown option --x"
[[noreturn]] void unknownOption(const std::string& option);
// "unexpected argument x", for a file argument beyond those a command takes.
[[noreturn]] void unexpectedArgument(const std::string& argument);
// "COMMAND needs WHAT", for a missing file or option: "render needs -o OUT.png".
[[noreturn]] void missingArgument(const std::string& command, const std::string& what);
// Checks the file arguments of a command against the names it takes, the
// last `optional` of them optional: one too many is an "unexpected argument
// X", too few a missingArgument naming those missing.
void requireFiles(const std::string& command, const std::vector<std::string>& files,
                  const std::vector<std::string>& names, std::size_t optional = 0);
// Refuses an output file whose name does not end in ending (letter case
// ignored): "render writes PNG pictures only: the output must end in .png, not x.jpg".
void requireOutputEnding(const std::string& command, const std::string& file, const std::string& ending,
                         const std::string& what);
