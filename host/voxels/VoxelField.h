#pragma once

#include <cstdint>
#include <vector>

#include "environment/Environment.h"

// A dense grid of scalar voxel values, x fastest, then y, then z: the values
// w of a volume before they become bricks, and what the demo's synthetic
// object is made as.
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

// Makes the field the Environment's current data volume with the given
// voxel spacing: both current volumes take its size (as an import does),
// the data volume is emptied and every brick holding a non-empty cell is
// stored; all-empty bricks stay the shared empty brick. The bricks are built
// on all hardware threads.
void loadField(Environment& environment, const ScalarField& field, const Vector& scale);
