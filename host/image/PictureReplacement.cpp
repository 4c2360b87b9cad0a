#include "image/PictureReplacement.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

PictureReplacement::PictureReplacement(const std::string& path)
    : path_(path), folder_(path), target_(filesafety::nameInFolder(path)) {
    if (!folder_.isOpen()) fail(errno);
    if (target_.empty()) fail(EISDIR);
    switch (stem_.take({target_})) {
        case filesafety::WriterStem::Start::Refused:
            fail(stem_.refusal());
        case filesafety::WriterStem::Start::CannotCreate:
            fail(stem_.failure());
        case filesafety::WriterStem::Start::Taken:
            break;
    }
    // The permissions of a regular file it replaces, or those the umask gives.
    filesafety::Descriptor fd = stem_.createFile(filesafety::kNewFile, target_);
    if (!fd) fail(errno);
    file_.reset(::fdopen(fd.get(), "wb"));
    if (!file_) fail(errno);
    fd.release();
}

void PictureReplacement::commit() {
    if (std::fflush(file()) != 0 || ::fsync(::fileno(file())) != 0) fail(errno);
    if (std::fclose(file_.release()) != 0) fail(errno);
    if (!folder_.rename(stem_.file(filesafety::kNewFile), target_)) fail(errno);
    // The output is replaced already; a folder that cannot be synced changes nothing of that.
    folder_.sync();
}

void PictureReplacement::fail(int error) const { fail(std::strerror(error)); }

void PictureReplacement::fail(const std::string& reason) const {
    throw std::runtime_error("cannot write " + path_ + ": " + reason);
}
