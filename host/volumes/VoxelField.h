#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "environment/Environment.h"

using namespace brickvis;

// A dense grid of scalar voxel values, x fastest, then y, then z: what a raw
// voxel file holds and what the demo's synthetic object is made as.
struct ScalarField {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::vector<float> values;

    ScalarField() = default;
    ScalarField(std::uint32_t w, std::uint32_t h, std::uint32_t d);

    std::size_t index(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return (std::size_t(z) * height + y) * width + x;
    }
    float at(std::uint32_t x, std::uint32_t y, std::uint32_t z) const { return values[index(x, y, z)]; }
};

// Voxel types of raw files: unsigned 8 and 16 bit integers (scaled to 0..1)
// and 32-bit floats (taken as they are), little-endian.
enum class VoxelType { U8, U16, F32 };

// "u8", "u16" or "f32"; throws std::invalid_argument for anything else.
VoxelType parseVoxelType(const std::string& text);
const char* voxelTypeName(VoxelType type);
std::size_t voxelBytes(VoxelType type);

// Reads a raw voxel file of exactly width * height * depth voxels; throws
// std::runtime_error when it is no regular file, cannot be read or has
// another length, and OutOfMemory when its voxels do not fit in memory.
ScalarField readRawVolume(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                          VoxelType type);

// The data cell of voxel (x, y, z): the value in w and the unit gradient of
// the field (central differences, one-sided at the border; zero where the
// field is flat) in x, y, z.
DataCell dataCellAt(const ScalarField& field, std::uint32_t x, std::uint32_t y, std::uint32_t z);

// Makes the field the Environment's current data volume with the given
// voxel spacing: both current volumes take its size (as an import does),
// the data volume is emptied and every brick holding a non-empty cell is
// stored; all-empty bricks stay the shared empty brick.
void loadField(Environment& environment, const ScalarField& field, const Vector& scale);
