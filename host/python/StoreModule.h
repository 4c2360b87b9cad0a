#pragma once

#include <pybind11/pybind11.h>

// Adds OME-Zarr stores to the module: open_store, its Store class, and
// write_ome_zarr.
void defineStoreFunctions(pybind11::module_& module);
