/*
 * Reads a file by offset through one descriptor and holds it to the size and modification time
 * noted at opening. A read is first checked against that size, then repeated until every byte is
 * there, and last the file is compared with what was noted, so bytes count only once that
 * comparison passes.
 */
#include "voxels/readers/CheckedFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hosting/InputFile.h"

CheckedFile::CheckedFile(const std::string& path, const std::string& kind)
    : path_(path), file_(openInputFile(path, kind)) {
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    length_ = std::uint64_t(info.st_size);
    modified_ = info.st_mtim;
}

void CheckedFile::requireUnchanged() const {
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    // Tested before the general comparison so that a file cut short gets its own message.
    if (std::uint64_t(info.st_size) < length_)
        throw std::runtime_error("cannot read " + path_ + ": it became shorter while it was read");
    if (std::uint64_t(info.st_size) != length_ || info.st_mtim.tv_sec != modified_.tv_sec ||
        info.st_mtim.tv_nsec != modified_.tv_nsec)
        throw std::runtime_error("cannot read " + path_ + ": it changed while it was read");
}

void CheckedFile::readAt(std::uint64_t offset, void* bytes, std::size_t count) const {
    // Subtracting avoids offset + count, which could wrap. Example: with a length of 100 and an
    // offset of 90, a count of 20 exceeds the 10 left and is refused.
    if (offset > length_ || count > length_ - offset)
        throw std::runtime_error("cannot read " + path_ + ": it holds " + std::to_string(length_) +
                                 " bytes, fewer than the " + std::to_string(count) + " bytes at " +
                                 std::to_string(offset) + " it declares");
    unsigned char* out = static_cast<unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so each round goes on behind the last one; a
        // signal before any byte just repeats it.
        const ssize_t got = ::pread(file_.get(), out + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
        if (got == 0) throw std::runtime_error("cannot read " + path_ + ": it became shorter while it was read");
        done += std::size_t(got);
    }
    // Done after the bytes are in, since an earlier check would miss a change during the read.
    requireUnchanged();
}

std::string CheckedFile::readUpTo(std::uint64_t offset, std::size_t most) const {
    if (offset >= length_) return "";
    std::string bytes(std::size_t(std::min<std::uint64_t>(most, length_ - offset)), '\0');
    readAt(offset, &bytes[0], bytes.size());
    return bytes;
}
