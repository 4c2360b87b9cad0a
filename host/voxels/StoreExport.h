#pragma once

// Volumes written as OME-Zarr stores: the voxels of a volume file in their
// own type, or the w of a data volume as f32, slab by slab through the
// store writer, which builds the pyramid and swaps the store into place all
// or nothing.

#include <optional>
#include <string>

#include "math/Vector.h"
#include "store/StoreWriter.h"
#include "volume/DataCell.h"
#include "volume/Volume.h"
#include "voxels/ValueWindow.h"
#include "voxels/VolumeReader.h"

// What a convert to a store writes beyond the voxels: the spacing of level
// 0 and its unit's symbol ("" for none, lengthUnitSymbol in
// VolumeReader.h), the anatomical directions its axes run towards (when
// the orientation is anatomical), the window its channel shows through
// (none: the file's own, else the data's range) and how the chunks are laid
// out and compressed.
struct StoreExport {
    Vector spacing{1.0f, 1.0f, 1.0f};
    std::string spacingUnit;
    Orientation orientation;
    std::optional<ValueWindow> window;
    store::StoreOptions options;
};

// Writes the first time point and channel the reader reads as the store at
// path, with the other processes when mpirun started several. Throws
// std::runtime_error with one line when it cannot; the name then keeps
// what it held. Returns false in all but the first of several processes,
// which says the store was written.
bool writeStore(VolumeReader& reader, const StoreExport& out, const std::string& path);

// Writes the w of the data volume's cells as f32 voxels.
void writeStore(const Volume<DataCell>& volume, const StoreExport& out, const std::string& path);
