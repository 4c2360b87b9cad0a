#pragma once

// A volume file becomes a data volume: its values are mapped to w through a
// window (ValueWindow.h), each cell gets the unit gradient of w
// (unitGradient in VoxelField.h), and every block holding a non-empty cell
// becomes a brick. The values w are either loaded into the Environment as a
// whole, or converted one slab of 8 layers (plus one layer each side for the
// gradients) at a time straight into a brick file pair, with the bytes the
// data exporter would write for the loaded volume; the voxels of those slabs
// are read slab by slab or all at once beforehand. Both spread the work over
// all hardware threads; the Volume itself is only touched from the calling
// thread.

#include <cstdint>
#include <string>

#include "environment/Environment.h"
#include "volumes/ValueWindow.h"
#include "volumes/VoxelFile.h"

// Values w of the whole layers [first, first + layers) of a width x height x
// depth volume, x fastest.
struct WLayers {
    const float* w = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t first = 0;
    std::uint32_t layers = 0;
    // When known: for each row of the layers ((z - first) * height + y) and
    // block column bx, whether any w of the row in the column's 8 voxels is
    // not 0, at [row * ((width + 7) / 8) + bx]. It lets blockCells pass over
    // an empty block without reading its values.
    const std::uint8_t* nonZeroRuns = nullptr;

    float at(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return w[(std::size_t(z - first) * height + y) * width + x];
    }
};

// The 512 cells of block (bx, by, bz), x fastest, from layers that hold the
// block's layers and the one on each side inside the volume; cells outside
// the volume are zero. False when every cell is empty; the cells may then
// be left unwritten.
bool blockCells(const WLayers& layers, std::uint32_t bx, std::uint32_t by, std::uint32_t bz, DataCell* cells);

// Makes values w of a whole volume the Environment's current data volume,
// as loadField does (VoxelField.h).
void loadLayers(Environment& environment, const WLayers& all, const Vector& scale);

// Whether requireMemory (volume/MemoryBudget.h) lets the bytes be had.
bool fitsInMemory(std::uint64_t bytes);

// Bytes held by convertSource: the voxels (all of them when read whole,
// else a slab), a slab of w and the batches of records.
std::uint64_t convertingBytes(const VolumeDescription& volume, bool readWhole);

// The finite range of the file's values, read whole or, when bySlabs,
// a slab at a time.
ValueRange rangeOfSource(VoxelSource& source, bool bySlabs);

// Converts the file slab by slab into the pair brickFile and its header,
// replaced all or nothing, with the data exporter's console lines. The
// voxels are read whole first when readWhole is set, else slab by slab as
// the conversion goes. On failure it writes the exporter's error line,
// keeps the old pair and throws PluginFailure; a read error throws
// std::runtime_error.
void convertSource(VoxelSource& source, bool readWhole, const ValueWindow& window, const Vector& scale,
                   const std::string& brickFile);
