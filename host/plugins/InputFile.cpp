/*
 * Turns the outcome of opening an input path into either an open descriptor or a
 * std::runtime_error that names the path.
 */
#include "plugins/InputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

brickfile::Descriptor openInputFile(const std::string& path, const std::string& kind) {
    brickfile::Descriptor file;
    switch (brickfile::openRegularFile(path, file)) {
        case brickfile::InputFile::Open:
            return file;
        case brickfile::InputFile::NotRegular:
            throw std::runtime_error(path + " is not a regular file");
        case brickfile::InputFile::CannotOpen:
            break;
    }
    // Saved before is_directory, whose own system call may overwrite errno and so change the
    // reason reported.
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw std::runtime_error(path + " is a folder, not a " + kind);
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}
