// Without MPI, a store is always written by one process.
#include <stdexcept>

#include "voxels/StoreAcrossProcesses.h"

bool runsAcrossProcesses() { return false; }

bool writeStoreAcrossProcesses(VolumeReader&, const store::StoreImage&, const store::StoreOptions&, const std::string&) {
    throw std::logic_error("brickvis was built without MPI");
}
