#pragma once

#include <string>

#include "store/StoreReader.h"

// The store at path opened for reading, once a replacement of it that a
// dead writer left unfinished is completed or undone (one line on the
// standard error stream each), as an import settles a pair first.
store::StoreReader openSettledStore(const std::string& path);
