#pragma once

#include <optional>
#include <string>

#include "store/StoreReader.h"
#include "voxels/VolumeReader.h"

// The store at path opened for reading, once a replacement of it that a
// dead writer left unfinished is completed or undone (one line on the
// standard error stream each), as an import settles a pair first.
store::StoreReader openSettledStore(const std::string& path);

// The anatomical orientation the store's x, y and z axes name; none unless
// each names one (orientationTowards).
std::optional<Orientation> storeOrientation(const store::StoreDescription& store);
