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

// The unit gradient of the values at voxel (x, y, z) of a width x height x
// depth grid whose values valueAt(x, y, z) gives: central differences, one-
// sided at the border, 0 along an axis of one voxel; zero where the values
// are flat. This is the gradient of every data cell brickvis makes.
template <typename ValueAt>
Vector unitGradient(const ValueAt& valueAt, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                    std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto difference = [](float before, float after, std::uint32_t span) {
        return span == 0 ? 0.0f : (after - before) / span;
    };
    const std::uint32_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < width ? x + 1 : x;
    const std::uint32_t y0 = y > 0 ? y - 1 : y, y1 = y + 1 < height ? y + 1 : y;
    const std::uint32_t z0 = z > 0 ? z - 1 : z, z1 = z + 1 < depth ? z + 1 : z;
    const Vector gradient(difference(valueAt(x0, y, z), valueAt(x1, y, z), x1 - x0),
                          difference(valueAt(x, y0, z), valueAt(x, y1, z), y1 - y0),
                          difference(valueAt(x, y, z0), valueAt(x, y, z1), z1 - z0));
    return gradient.normalized();
}

// Makes the field the Environment's current data volume with the given
// voxel spacing: both current volumes take its size (as an import does),
// the data volume is emptied and every brick holding a non-empty cell is
// stored; all-empty bricks stay the shared empty brick. The bricks are built
// on all hardware threads.
void loadField(Environment& environment, const ScalarField& field, const Vector& scale);
