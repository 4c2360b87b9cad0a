/*
 * Makes a zero-filled scalar grid, and loads a filled one by handing its values and size to
 * loadLayers.
 */
#include "voxels/VoxelField.h"

#include "voxels/VolumeConversion.h"

ScalarField::ScalarField(std::uint32_t w, std::uint32_t h, std::uint32_t d)
    : width(w), height(h), depth(d), values(std::size_t(w) * h * d, 0.0f) {}

void loadField(Environment& environment, const ScalarField& field, const Vector& scale) {
    loadLayers(environment, {field.values.data(), field.width, field.height, field.depth, 0, field.depth}, scale);
}
