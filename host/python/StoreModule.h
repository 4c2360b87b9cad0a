#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

// Adds OME-Zarr stores to the module: open, its Store and StoreLevel classes, and
// write_ome_zarr.
void defineStoreFunctions(pybind11::module_& module);

// The path a Store object was opened at; nullopt for any other object.
std::optional<std::string> storePathOf(const pybind11::handle& object);
