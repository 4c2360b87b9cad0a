#pragma once

#include <cstddef>
#include <optional>

#include "paging/BrickSource.h"

// The unit gradients of a brick's values, made where the brick is loaded so
// that drawing looks one texel up instead of differencing samples. Each
// stored voxel (the brick with its one-voxel apron) has the gradient the
// dense volumes' cells give the level voxel it holds (unitGradient, to
// within one step of its bytes): central differences of w, one-sided at
// the level's faces, zero where w is flat. The neighbours of the apron's voxels come from a read of the
// brick with an apron of two voxels.

namespace paging {

// The apron a brick is read with for its gradients.
constexpr int kGradientApron = 2;

// Bytes per stored voxel of the gradients: RGBA8, the unit gradient as
// 0.5 + 0.5 * g in GBA (gradientByte); R the voxel's value when the values
// are u8, so that one texel can hold both, else 0.
constexpr std::size_t kGradientTexelBytes = 4;

std::size_t gradientBytes(const BrickLayout& layout);

// From padded, the brick read with an apron of kGradientApron voxels
// (BrickSource::readPadded) in type, the gradient of every stored voxel, x
// fastest, into gradients (gradientBytes(layout) bytes). w is the sample
// through the window when there is one (BrickSource::window), the sample
// itself otherwise.
void brickGradients(const BrickLayout& layout, ValueType type, const std::optional<ValueRange>& window,
                    const BrickKey& key, const void* padded, unsigned char* gradients);

// Moves the stored brick inside padded to its start, x fastest: the
// brickBytes() a read of the stored brick gives.
void cropToStored(const BrickLayout& layout, ValueType type, void* padded);

}  // namespace paging
