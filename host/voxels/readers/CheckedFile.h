#pragma once

// A file a volume reader reads, opened once and read only through that
// descriptor: only a regular file is opened (without blocking, so a FIFO
// cannot hang the open), and every read checks that the file is still what
// it was when opened, so that a file cut short or rewritten while it is read
// fails instead of passing stale or missing bytes off as voxels.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "filesafety/Descriptor.h"

class CheckedFile {
public:
    // Opens path, which kind names in messages ("NRRD data file").
    CheckedFile(const std::string& path, const std::string& kind);

    const std::string& path() const { return path_; }
    std::uint64_t length() const { return length_; }

    // Reads count bytes at offset; throws std::runtime_error "cannot read
    // PATH: ..." when they lie beyond the file's length, or the file became
    // shorter or changed since it was opened.
    void readAt(std::uint64_t offset, void* bytes, std::size_t count) const;

    // Up to most bytes from offset on, fewer where the file ends.
    std::string readUpTo(std::uint64_t offset, std::size_t most) const;

    // Throws as readAt does when the file became shorter or changed since it
    // was opened: for a library that reads it through descriptor().
    void requireUnchanged() const;
    int descriptor() const { return file_.get(); }
    // The name that opens this very file again (/proc/self/fd/N), for a
    // library that opens files by name: whatever is at the path meanwhile,
    // it reads what was checked, and requireUnchanged tells whether that
    // stayed as it was.
    std::string reopeningName() const { return "/proc/self/fd/" + std::to_string(file_.get()); }

private:
    std::string path_;
    filesafety::Descriptor file_;
    std::uint64_t length_ = 0;
    struct timespec modified_ {};
};
