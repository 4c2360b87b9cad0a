#pragma once

// What volume headers declare, read strictly and checked the same way for
// every format: whole numbers and real numbers as text, the grid's size,
// its spacing and its directions. Each refusal is a std::runtime_error of
// one line that names the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voxels/VolumeReader.h"

// "cannot read PATH: its FORMAT header is damaged (WHY)".
[[noreturn]] void refuseHeader(const std::string& path, const std::string& format, const std::string& why);

// A whole number of decimal digits and nothing else, without wrapping:
// nothing for any other text.
std::optional<std::uint64_t> parseCount(const std::string& text);
// A finite real number and nothing else; nothing for any other text.
std::optional<double> parseReal(const std::string& text);
// The words of text between spaces and tabs.
std::vector<std::string> wordsOf(const std::string& text);

// The grid's width, height and depth from sizes along its three axes:
// refuses a size of 0 and one beyond what a grid can have (2^32 - 1), and a
// depth of 1 (a 2D image), in the description's words.
void describeGrid(VolumeDescription& description, const std::string& path, const std::uint64_t sizes[3]);

// Bytes of every element, refused when the file cannot hold them: a count
// beyond 2^64 bytes, or more than available bytes from where they start.
std::uint64_t requireElementBytes(const std::string& path, const std::string& dataFile, std::uint64_t elements,
                                  VoxelType type, std::uint64_t available);

// The spacing of a description from the file's spacing along each axis
// (their absolute values): one that is not a positive size a float holds
// leaves the spacing 1, 1, 1 and says why in spacingProblem.
void describeSpacing(VolumeDescription& description, const double spacing[3]);

// A unit of length as files name it ("mm", "um", "micron", "millimetre",
// "Millimeter", ...; letter case ignored) in OME-Zarr's name ("millimeter", "micrometer"); ""
// for a name it does not know.
std::string lengthUnitNamed(const std::string& name);

// A number as a message writes it: at most 6 significant digits.
std::string shortNumber(double value);
