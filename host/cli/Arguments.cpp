/*
 * Turns command-line text into numbers and words the usage mistakes. The parsers of several values
 * cut the text with split, convert the parts in a loop that stops at the first bad one, and then
 * compare both the parts found and the parts converted with the count wanted, so that one bad part
 * refuses the whole text. The functions after them work on the argument list itself and share only
 * the exception type with the parsers.
 */
#include "cli/Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "filesafety/FileNames.h"

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports no part after a final separator, so it is added here: "1,2," gives "1", "2"
    // and "", and a caller can see that the text ended in a separator.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::vector<std::uint32_t> parseSize(const std::string& option, const std::string& text, std::size_t count) {
    const std::string expected = count == 2 ? "WxH" : "WxHxD";
    const std::vector<std::string> parts = split(text, 'x');
    std::vector<std::uint32_t> size;
    for (const std::string& part : parts) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not reset it, so an old ERANGE would refuse a
        // good number.
        errno = 0;
        const unsigned long long value = std::strtoull(part.c_str(), &end, 10);
        // strtoull itself skips leading blanks and takes a sign, turning "-1" into a huge value;
        // asking for a digit first refuses both. The upper bound keeps the cast below from
        // wrapping 4294967296 to 0.
        if (part.empty() || part[0] < '0' || part[0] > '9' || *end != '\0' || errno == ERANGE || value == 0 ||
            value > UINT32_MAX)
            break;
        size.push_back(std::uint32_t(value));
    }
    if (parts.size() != count || size.size() != count)
        throw std::invalid_argument("bad " + option + " '" + text + "': expected " + expected +
                                    " with whole numbers above 0");
    return size;
}

std::optional<std::uint64_t> parseWhole(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

std::vector<float> parseNumbers(const std::string& option, const std::string& text, std::size_t count) {
    const std::vector<std::string> parts = split(text, ',');
    std::vector<float> numbers;
    for (const std::string& part : parts) {
        char* end = nullptr;
        const float value = std::strtof(part.c_str(), &end);
        // An overflow such as "1e99" comes back from strtof as infinity, so isfinite refuses it
        // along with "inf" and "nan".
        if (part.empty() || *end != '\0' || !std::isfinite(value)) break;
        numbers.push_back(value);
    }
    if (parts.size() != count || numbers.size() != count)
        throw std::invalid_argument("bad " + option + " '" + text + "': expected " +
                                    (count == 1 ? "a number" : std::to_string(count) + " numbers separated by commas"));
    return numbers;
}

Vector parseVector(const std::string& option, const std::string& text) {
    const std::vector<float> v = parseNumbers(option, text, 3);
    return {v[0], v[1], v[2]};
}

std::array<std::uint32_t, 3> parseVoxel(const std::string& option, const std::string& text) {
    const std::vector<std::string> parts = split(text, ',');
    std::array<std::uint32_t, 3> voxel{};
    std::size_t read = 0;
    for (const std::string& part : parts) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(part.c_str(), &end, 10);
        // The test of read comes first so that a fourth part cannot write past the array.
        if (read == 3 || part.empty() || part[0] < '0' || part[0] > '9' || *end != '\0' || errno == ERANGE ||
            value > UINT32_MAX)
            break;
        voxel[read++] = std::uint32_t(value);
    }
    if (parts.size() != 3 || read != 3)
        throw std::invalid_argument("bad " + option + " '" + text +
                                    "': expected X,Y,Z, a voxel's whole coordinates from 0");
    return voxel;
}

const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    // The reference points into args, so it lasts no longer than they do. i is left on the value,
    // and one more step reaches the next argument.
    return args[++i];
}

void unknownOption(const std::string& option) { throw std::invalid_argument("unknown option " + option); }

void unexpectedArgument(const std::string& argument) {
    throw std::invalid_argument("unexpected argument " + argument);
}

void missingArgument(const std::string& command, const std::string& what) {
    throw std::invalid_argument(command + " needs " + what);
}

void requireFiles(const std::string& command, const std::vector<std::string>& files,
                  const std::vector<std::string>& names, std::size_t optional) {
    if (files.size() > names.size()) unexpectedArgument(files[names.size()]);
    // optional must not exceed the number of names, or this unsigned subtraction wraps. With two
    // names, one of them optional, and no files, required is 1 and only the first name is
    // reported.
    const std::size_t required = names.size() - optional;
    if (files.size() >= required) return;
    std::string missing;
    for (std::size_t i = files.size(); i < required; ++i) missing += (missing.empty() ? "" : " ") + names[i];
    missingArgument(command, missing);
}

void requireOutputEnding(const std::string& command, const std::string& file, const std::string& ending,
                         const std::string& what) {
    if (!filesafety::hasSuffixIgnoringCase(file, ending))
        throw std::invalid_argument(command + " writes " + what + " only: the output must end in " + ending +
                                    ", not " + file);
}
