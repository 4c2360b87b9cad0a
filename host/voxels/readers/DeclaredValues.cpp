/*
 * Turns the text and numbers of volume headers into checked values. The parsers answer with
 * nothing, and the unit lookup with an empty string, for what they do not accept, which leaves the
 * refusal to the caller; the grid and size checks throw themselves. Sizes are checked in 64 bits
 * before they are narrowed. Spacing is treated more mildly: an unusable one leaves a default and a
 * message in the description instead of refusing the file.
 */
#include "voxels/readers/DeclaredValues.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

void refuseHeader(const std::string& path, const std::string& format, const std::string& why) {
    throw std::runtime_error("cannot read " + path + ": its " + format + " header is damaged (" + why + ")");
}

std::optional<std::uint64_t> parseCount(const std::string& text) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits. Longer text is refused even
    // when leading zeros make it long.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Both steps need the check: 18446744073709551616 passes the multiplication, which gives
        // ...610, and overflows only when its last 6 is added.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, std::uint64_t(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

std::optional<double> parseReal(const std::string& text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno but does not clear it, so an ERANGE left by an earlier call would refuse a
    // good number above 1.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // A value too small for a double reads as 0 or a subnormal, which is no error here.
    if (*end != '\0' || !std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0)) return std::nullopt;
    return value;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = text.find_first_not_of(" \t");
    // Runs of separators count as one and those at the ends give no empty words: "  1 \t 2 "
    // yields "1" and "2".
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t", start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
    }
    return words;
}

void describeGrid(VolumeDescription& description, const std::string& path, const std::uint64_t sizes[3]) {
    for (int axis = 0; axis < 3; ++axis)
        if (sizes[axis] == 0 || sizes[axis] > UINT32_MAX)
            throw std::runtime_error("cannot read " + path + ": it declares " + std::to_string(sizes[0]) + " x " +
                                     std::to_string(sizes[1]) + " x " + std::to_string(sizes[2]) +
                                     " voxels; each axis holds 1 to 4294967295 of them");
    // The casts lose nothing, since all three sizes were held to 32 bits above.
    description.width = std::uint32_t(sizes[0]);
    description.height = std::uint32_t(sizes[1]);
    description.depth = std::uint32_t(sizes[2]);
    if (description.depth == 1)
        throw std::runtime_error(path + " is a 2D image of " + std::to_string(description.width) + " x " +
                                 std::to_string(description.height) +
                                 " pixels, not a volume: give a folder of slices or a volume file");
}

std::uint64_t requireElementBytes(const std::string& path, const std::string& dataFile, std::uint64_t elements,
                                  VoxelType type, std::uint64_t available) {
    std::uint64_t bytes = 0;
    // UINT64_MAX is refused on its own because with one-byte voxels the product would still fit.
    // Example: 26214400 elements of u16 come to 52428800 bytes.
    if (elements == UINT64_MAX || __builtin_mul_overflow(elements, std::uint64_t(voxelBytes(type)), &bytes))
        throw std::runtime_error("cannot read " + path + ": its voxels would take more than 2^64 bytes");
    // More bytes than declared are accepted; the result is the declared amount, not what is
    // available.
    if (bytes > available)
        throw std::runtime_error("cannot read " + path + ": " + (dataFile.empty() ? "it" : dataFile) + " holds " +
                                 std::to_string(available) + " bytes of voxels, fewer than the " +
                                 std::to_string(bytes) + " it declares");
    return bytes;
}

std::string lengthUnitNamed(const std::string& name) {
    static const struct {
        const char* unit;
        std::vector<const char*> names;
    } kUnits[] = {
        {"meter", {"m", "meter", "meters", "metre", "metres"}},
        {"centimeter", {"cm", "centimeter", "centimeters", "centimetre", "centimetres"}},
        {"millimeter", {"mm", "millimeter", "millimeters", "millimetre", "millimetres"}},
        {"micrometer", {"um", "micron", "microns", "micrometer", "micrometers", "micrometre", "micrometres"}},
        {"nanometer", {"nm", "nanometer", "nanometers", "nanometre", "nanometres"}},
        {"angstrom", {"angstrom", "angstroms"}},
        {"inch", {"in", "inch", "inches"}},
    };
    std::string lower;
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (const char c : name) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (const auto& unit : kUnits)
        for (const char* known : unit.names)
            if (lower == known) return unit.unit;
    return "";
}

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void describeSpacing(VolumeDescription& description, const double spacing[3]) {
    bool usable = true;
    for (int axis = 0; axis < 3; ++axis) {
        const double s = std::fabs(spacing[axis]);
        // Comparisons with a NaN are false, so it counts as unusable. The bounds are tested in
        // double, before the cast, so that a tiny spacing cannot shrink to 0 nor a large one
        // become infinite as a float.
        usable = usable && std::isfinite(s) && s >= FLT_MIN && s <= FLT_MAX;
    }
    if (usable) {
        description.spacing = Vector(float(std::fabs(spacing[0])), float(std::fabs(spacing[1])),
                                     float(std::fabs(spacing[2])));
        return;
    }
    // One bad axis resets all three: 0.5 0.5 0 becomes 1 1 1 with a message that quotes the
    // declared numbers, while -0.5 0.5 2 is kept as 0.5 0.5 2.
    description.spacing = Vector(1, 1, 1);
    description.spacingProblem = "it declares a voxel spacing of " + shortNumber(spacing[0]) + " " +
                                 shortNumber(spacing[1]) + " " + shortNumber(spacing[2]) +
                                 ", not a positive size brickvis can hold";
}
