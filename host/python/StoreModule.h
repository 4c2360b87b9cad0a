#pragma once

#include <pybind11/pybind11.h>

// Adds OME-Zarr stores to the module: open, its Store and StoreLevel classes, and
// write_ome_zarr.
void defineStoreFunctions(pybind11::module_& module);
