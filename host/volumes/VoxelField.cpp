/*
 * Reads a raw voxel file into a dense grid of window-mapped values and hands such a grid to the
 * Environment, next to a table that ties each voxel type to its name and byte size. readRawVolume
 * goes from the opened file through the memory check and the window to the mapped values.
 * loadField only wraps the grid's values for loadLayers, which does the storing.
 */
#include "volumes/VoxelField.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "volume/MemoryBudget.h"
#include "volumes/VolumeConversion.h"
#include "volumes/VoxelFile.h"

// The product is taken in std::size_t from the first factor on, so it does not wrap at 32 bits.
ScalarField::ScalarField(std::uint32_t w, std::uint32_t h, std::uint32_t d)
    : width(w), height(h), depth(d), values(std::size_t(w) * h * d, 0.0f) {}

namespace {

struct TypeName {
    VoxelType type;
    const char* name;
    std::size_t bytes;
};

// The one place that ties a type to its text and size: parsing, naming and sizing all search it,
// so a new VoxelType needs an entry here.
constexpr TypeName kTypes[] = {
    {VoxelType::U8, "u8", 1},   {VoxelType::I8, "i8", 1},   {VoxelType::U16, "u16", 2}, {VoxelType::I16, "i16", 2},
    {VoxelType::U32, "u32", 4}, {VoxelType::I32, "i32", 4}, {VoxelType::F32, "f32", 4}, {VoxelType::F64, "f64", 8},
};

const TypeName& entryOf(VoxelType type) {
    for (const TypeName& entry : kTypes)
        if (entry.type == type) return entry;
    // A type without an entry falls back to the first one, which keeps the returned reference
    // valid.
    return kTypes[0];
}

}  // namespace

VoxelType parseVoxelType(const std::string& text) {
    for (const TypeName& entry : kTypes)
        if (text == entry.name) return entry.type;
    throw std::invalid_argument("unknown voxel type '" + text + "': expected u8, i8, u16, i16, u32, i32, f32 or f64");
}

const char* voxelTypeName(VoxelType type) { return entryOf(type).name; }

std::size_t voxelBytes(VoxelType type) { return entryOf(type).bytes; }

bool isFloatType(VoxelType type) { return type == VoxelType::F32 || type == VoxelType::F64; }

std::string formatVoxelValue(double value, VoxelType type) {
    char text[40];
    // Whole values below 1e15 are written out in full, as "1200"; larger ones of a float type go
    // to the loop, where 1e20 becomes "1e+20".
    if (!isFloatType(type) || (value == std::floor(value) && std::fabs(value) < 1e15)) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Takes the fewest digits that read back as the same value; 17 are enough for any double. A
    // NaN equals nothing, so it runs through all rounds and still leaves its text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        const double back = std::strtod(text, nullptr);
        // An F32 is compared as float: 0.1f held in a double is 0.10000000149..., yet "0.1"
        // already reads back to the same float.
        if (type == VoxelType::F32 ? float(back) == float(value) : back == value) break;
    }
    return text;
}

ScalarField readRawVolume(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                          VoxelType type, std::optional<ValueWindow> window) {
    RawLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    layout.type = type;
    const std::unique_ptr<VoxelSource> source = openRawFile(path, layout);
    const VolumeDescription& volume = source->description();
    // Asked before any voxel is read and before the field is allocated, so a volume that is too
    // large is refused early.
    brickvis::requireMemory(wholeConversionBytes(volume), "converting " + volume.voxelsText());
    if (!window) window = windowOf(rangeOfSource(*source, false));
    ScalarField field(width, height, depth);
    // Only the type of sample matters: it gives the untyped bytes of layers their element type. If
    // the range was just taken from these same layers, the source still holds them and reads
    // nothing again.
    withVoxelType(type, [&](auto sample) {
        mapToW(static_cast<const decltype(sample)*>(source->layers(0, depth)), field.values.size(), *window,
               field.values.data());
    });
    return field;
}

DataCell dataCellAt(const ScalarField& field, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto valueAt = [&field](std::uint32_t vx, std::uint32_t vy, std::uint32_t vz) { return field.at(vx, vy, vz); };
    const Vector unit = unitGradient(valueAt, field.width, field.height, field.depth, x, y, z);
    return {unit.x, unit.y, unit.z, field.at(x, y, z)};
}

void loadField(Environment& environment, const ScalarField& field, const Vector& scale) {
    // The layers start at 0 and span the whole depth, and nonZeroRuns stays null. They point into
    // field.values, so the field has to outlive the call.
    loadLayers(environment, {field.values.data(), field.width, field.height, field.depth, 0, field.depth}, scale);
}
