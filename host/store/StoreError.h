#pragma once

#include <stdexcept>
#include <string>

namespace store {

// Why a store cannot be read or written, in one line that names the file
// (or the store) it is about: what the command line prints as it is.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& line) : std::runtime_error(line) {}
};

}  // namespace store
