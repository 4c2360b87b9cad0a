#pragma once

#include <string>

// The files brickvis starts or loads besides itself: the reader program
// (brickvis-reader) and the movie encoder module.
enum class CompanionKind {
    // An executable: beside the program or library that holds this code, in
    // a folder above it (a build folder), or in the bin folder of a prefix
    // above it (an installed Python module).
    Program,
    // A shared module: beside the program or library, in a folder above it,
    // or in lib/brickvis of a prefix above it.
    Module,
};

// Where the companion of that name lies; "" when there is none. Only a
// regular file that nobody but its owner (root or this user) can change, in
// a folder that others cannot change, counts: a file another user could
// plant in a shared folder above the program is never run or loaded.
std::string findCompanionFile(const std::string& name, CompanionKind kind);
