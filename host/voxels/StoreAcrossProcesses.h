#pragma once

// A store written by several processes started by mpirun, each reading and
// writing its own slabs of z (see StorePart). Built only when CMake finds
// MPI; MPI is initialised only when mpirun started more than one process.

#include <string>

#include "store/StoreWriter.h"
#include "voxels/VolumeReader.h"

// True when this process is one of several that mpirun started and
// brickvis was built with MPI.
bool runsAcrossProcesses();

// Writes the store at path from the reader's voxels with the other
// processes; image and options as one process would write it, which gives
// the same bytes. Only the first process swaps the store into place and
// returns true; every process throws std::runtime_error with one line when
// any of them fails, and the name then keeps what it held.
bool writeStoreAcrossProcesses(VolumeReader& reader, const store::StoreImage& image, const store::StoreOptions& options,
                               const std::string& path);
