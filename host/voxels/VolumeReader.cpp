/*
 * Holds what the readers of all formats share: a bounds-checked way to their voxels, and the
 * conversion of grid axes and length units to and from names. Callers enter through read or
 * readLayers, and only a run that passes the check reaches the format's own readRun.
 * directionNames and orientationTowards use one table of names, so a name written by the first is
 * understood by the second.
 */
#include "voxels/VolumeReader.h"

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "volume/Volume.h"

// Only the sign counts: the identity with its z axis turned to (0, 0, -1) gives -1 and is
// left-handed, while degenerate axes giving 0 are not.
bool Orientation::isLeftHanded() const {
    const double(&a)[3][3] = axes;
    const double determinant = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    return determinant < 0;
}

namespace {

// The anatomical direction nearest an axis: its largest component (0 for
// R, 1 for A, 2 for S) and whether it runs the opposite way (L, P, I).
struct NearestDirection {
    int line = 0;
    bool opposite = false;
};

NearestDirection nearestDirection(const double (&axis)[3]) {
    int nearest = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(axis[k]) > std::fabs(axis[nearest])) nearest = k;
    return {nearest, axis[nearest] < 0};
}

// The directions towards R, A and S, then towards L, P and I, as a store's axes name them.
const char* const kDirectionNames[2][3] = {{"left-to-right", "posterior-to-anterior", "inferior-to-superior"},
                                           {"right-to-left", "anterior-to-posterior", "superior-to-inferior"}};

}  // namespace

std::string Orientation::code() const {
    if (!anatomical) return "";
    std::string letters;
    for (const auto& axis : axes) {
        const NearestDirection d = nearestDirection(axis);
        letters += (d.opposite ? "LPI" : "RAS")[d.line];
    }
    return letters;
}

std::array<std::string, 3> Orientation::directionNames() const {
    std::array<std::string, 3> names;
    if (!anatomical) return names;
    for (int i = 0; i < 3; ++i) {
        const NearestDirection d = nearestDirection(axes[i]);
        names[std::size_t(i)] = kDirectionNames[d.opposite][d.line];
    }
    return names;
}

std::optional<Orientation> orientationTowards(const std::array<std::string, 3>& names) {
    Orientation orientation;
    orientation.anatomical = true;
    bool lineTaken[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        bool named = false;
        for (int opposite = 0; opposite < 2 && !named; ++opposite)
            for (int line = 0; line < 3 && !named; ++line) {
                // A line already taken is skipped, so left-to-right together with right-to-left
                // finds no second match and the result is none. For anterior-to-posterior the axis
                // becomes (0, -1, 0).
                if (names[std::size_t(i)] != kDirectionNames[opposite][line] || lineTaken[line]) continue;
                for (int k = 0; k < 3; ++k) orientation.axes[i][k] = k == line ? (opposite ? -1.0 : 1.0) : 0.0;
                lineTaken[line] = named = true;
            }
        if (!named) return std::nullopt;
    }
    return orientation;
}

// Compares exactly, without tolerance, so axes that differ only by rounding are unequal.
bool Orientation::operator==(const Orientation& o) const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (axes[i][j] != o.axes[i][j]) return false;
    return anatomical == o.anatomical;
}

std::string lengthUnitSymbol(const std::string& name) {
    std::string lowered;
    // The cast matters for the bytes of a µ, which may be negative as plain char, and tolower is
    // undefined for such values.
    for (char c : name) lowered += char(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, std::vector<const char*>> kUnits[] = {
        {"m", {"m", "meter", "metre"}},
        {"cm", {"cm", "centimeter", "centimetre"}},
        {"mm", {"mm", "millimeter", "millimetre"}},
        {"\u00b5m", {"um", "\u00b5m", "\u03bcm", "micron", "microns", "micrometer", "micrometre"}},
        {"nm", {"nm", "nanometer", "nanometre"}},
    };
    for (const auto& [symbol, names] : kUnits)
        for (const char* known : names)
            if (lowered == known) return symbol;
    return "";
}

std::string VolumeDescription::voxelsText() const {
    return brickvis::describeSize(width, height, depth, true) + " " + voxelTypeName(type) + " voxels";
}

void VolumeReader::read(const VoxelRun& run, void* voxels) {
    const VolumeDescription& d = description_;
    // Subtracting instead of adding first and count avoids overflow: of 100 voxels, first 90
    // allows a count of 10 and refuses 11. The test before it keeps the subtraction from wrapping.
    if (run.first > d.voxels() || run.count > d.voxels() - run.first || run.timePoint >= d.timePoints ||
        run.channel >= d.channels)
        throw std::out_of_range("voxels " + std::to_string(run.first) + " + " + std::to_string(run.count) +
                                " of time point " + std::to_string(run.timePoint) + " and channel " +
                                std::to_string(run.channel) + " lie outside " + d.voxelsText());
    if (run.count > 0) readRun(run, voxels);
}

void VolumeReader::readLayers(std::uint32_t first, std::uint32_t count, void* voxels) {
    // The run's time point and channel keep their default of 0. With layers of 256x256, layers 8
    // and 9 are 131072 voxels from voxel 524288 on.
    read({description_.layerVoxels() * first, description_.layerVoxels() * count}, voxels);
}
