/*
 * Opens command inputs with uniform error messages, and compares inputs with outputs by file
 * identity, not by spelling.
 */
#include "hosting/InputFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

filesafety::Descriptor openInputFile(const std::string& path, const std::string& kind) {
    filesafety::Descriptor file;
    switch (filesafety::openRegularFile(path, file)) {
        case filesafety::OpenOutcome::Open:
            return file;
        case filesafety::OpenOutcome::NotRegular:
            throw std::runtime_error(path + " is not a regular file");
        case filesafety::OpenOutcome::CannotOpen:
            break;
    }
    // Saved first, because is_directory and the string building below may change errno before
    // strerror reads it.
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw std::runtime_error(path + " is a folder, not a " + kind);
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}

std::optional<filesafety::FileIdentity> fileAt(const std::string& path) {
    struct stat info {};
    // Any failure of stat gives nothing, a folder that may not be searched as well as a missing
    // file.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return filesafety::identityOf(info);
}

void refuseOutputsThatAreInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
        const std::optional<filesafety::FileIdentity> written = fileAt(output);
        // Two empty optionals compare equal, so without this skip a missing output would match a
        // missing input and be refused as the same file.
        if (!written) continue;
        for (const std::string& input : inputs)
            if (fileAt(input) == written)
                throw std::runtime_error("the output " + output + " is the input " + input + " (the same file)");
    }
}
