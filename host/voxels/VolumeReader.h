#pragma once

// A volume file open for reading, behind one interface whatever library
// reads it: first what the file declares (its description, known once the
// reader is open), then its voxels, delivered run by run into memory the
// caller gives. A reader keeps nothing outside itself and hands out no
// pointer into what it holds, so that it can as well run apart from its
// caller (another process that sends the voxels over). Every failure throws
// std::runtime_error with one line that names the file; the libraries' own
// messages never reach the console.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "math/Vector.h"
#include "voxels/ValueWindow.h"
#include "voxels/VoxelType.h"

// How a reader reaches the voxels of its file.
enum class VoxelAccess {
    // It reads the whole file at its first read and keeps it; every read
    // after that copies from memory.
    Whole,
    // Reading some layers reads only those, so that a volume larger than
    // memory can be read slab by slab.
    Layers,
    // As Layers, and read may run on several threads at once.
    Concurrent,
};

// The file's own scaling of its values: a stored value v stands for
// slope * v + intercept in the file's units. A format's reader reports it as
// the file declares it and reads the values stored; openVolume applies it
// (VolumeFormats.h), so that the values read are in the file's units.
struct ValueScaling {
    double slope = 1.0;
    double intercept = 0.0;

    bool isIdentity() const { return slope == 1.0 && intercept == 0.0; }
    bool operator==(const ValueScaling& o) const { return slope == o.slope && intercept == o.intercept; }
};

// Where the grid's axes point in the file's space: axes[i] is the unit
// direction of voxel axis i (x, y, z). The identity unless the file says
// otherwise. In an anatomical space the axes are given in RAS terms (their
// components along Right, Anterior and Superior), whatever space the file
// states them in.
struct Orientation {
    double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool anatomical = false;

    // True when the axes make a left-handed grid (their determinant is negative).
    bool isLeftHanded() const;
    // The letters of the anatomical directions the axes run towards, the
    // nearest one for each: "RAS", "LPS", "LAI"...; "" when not anatomical.
    std::string code() const;
    // The same directions as a store's axes name them, of x, y and z:
    // "left-to-right" (R), "posterior-to-anterior" (A), "inferior-to-superior"
    // (S) and their opposites; empty when not anatomical.
    std::array<std::string, 3> directionNames() const;
    bool operator==(const Orientation& o) const;
};

// The anatomical orientation whose x, y and z run along the directions
// named as directionNames gives them; none unless each is one of the six,
// along three different lines.
std::optional<Orientation> orientationTowards(const std::array<std::string, 3>& names);

// What a volume file declares: its format, its grid of width x height x
// depth voxels per time point and channel, their type, spacing, scaling and
// orientation, and how its reader reaches them. x, y and z are the file's
// stored column, row and slice: the first stored row is y = 0.
struct VolumeDescription {
    std::string format;  // as the format table names it, "TIFF slices" and "PNG slices" for folders
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t timePoints = 1;
    std::uint32_t channels = 1;
    VoxelType type = VoxelType::U8;
    VoxelType storedType = VoxelType::U8;  // the type in the file, before its scaling
    Vector spacing{1.0f, 1.0f, 1.0f};
    // The unit the file gives its spacing in, as its symbol ("mm", "µm",
    // "nm", "cm", "m"); "" when it names none or one of other lengths.
    std::string spacingUnit;
    // Why the file's spacing cannot be the volume's ("" when it can):
    // then only a spacing given instead makes a volume of it.
    std::string spacingProblem;
    ValueScaling scaling;
    Orientation orientation;
    // True when the file's grid was left-handed and its z axis was turned
    // round to make it right-handed: layer z is the file's depth - 1 - z.
    bool zFlipped = false;
    VoxelAccess access = VoxelAccess::Whole;
    // The window the file gives its values (an OME-Zarr channel's), the
    // default of convert's window; none when it gives none.
    std::optional<ValueWindow> window;

    // Of one time point and channel; UINT64_MAX when more than it counts.
    std::uint64_t voxels() const {
        std::uint64_t count = 0;
        return __builtin_mul_overflow(layerVoxels(), std::uint64_t(depth), &count) ? UINT64_MAX : count;
    }
    std::uint64_t layerVoxels() const { return std::uint64_t(width) * height; }
    std::uint64_t layerBytes() const { return layerVoxels() * voxelBytes(type); }
    bool readsLayersAlone() const { return access != VoxelAccess::Whole; }
    // "256x256x128 u16 voxels", for messages.
    std::string voxelsText() const;
};

// The symbol of a unit of length a file names ("millimeter", "mm",
// "micron", "um", "µm", ... in any letter case); "" for any other name.
std::string lengthUnitSymbol(const std::string& name);

// count voxels of one time point and channel from voxel index first on,
// x fastest, then y, then z.
struct VoxelRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint32_t timePoint = 0;
    std::uint32_t channel = 0;
};

class VolumeReader {
public:
    virtual ~VolumeReader() = default;

    const VolumeDescription& description() const { return description_; }

    // Reads the run into voxels, which holds run.count voxels, in the host's
    // byte order. Throws std::out_of_range for a run outside what the file
    // declares.
    void read(const VoxelRun& run, void* voxels);

    // Reads layers [first, first + count) of the first time point and channel.
    void readLayers(std::uint32_t first, std::uint32_t count, void* voxels);

protected:
    // Reads a run that lies inside what the file declares.
    virtual void readRun(const VoxelRun& run, void* voxels) = 0;

    VolumeDescription description_;
};
