#pragma once

// Files through their descriptors: an owned descriptor, reads and writes
// that resume until all is done, a stream buffer over a descriptor and a new
// file written through one, and the opening of an input that refuses what
// never ends. A file is read or written through the very descriptor that was
// opened (and checked) for it, never reopened by name.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace filesafety {

// Whether the host's numbers are little-endian, as the numbers of the files
// read and written here mostly are; when not, their bytes are swapped.
constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Owns a file descriptor and closes it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when the close reported an error (a write that the
    // file system could not complete).
    bool close() {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// Writes all of bytes, resuming after partial writes and interruptions.
inline bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= std::size_t(written);
    }
    return true;
}

// Starts writing a file's data back to the disk without waiting for it, so
// that a flush of many files later finds most of them written.
inline void startWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Makes every file of the file system that holds fd durable at once, data
// and names: one flush in place of a sync per file. False when it fails, or
// when writing some file of that file system back failed since fd was
// opened (the system keeps such an error for each open descriptor), so fd
// must be opened before the files it answers for are written.
inline bool syncFileSystem(int fd) { return ::syncfs(fd) == 0; }

// Reads exactly count bytes from a stream, resuming after partial reads and
// interruptions; false at its end or on an error.
inline bool readAll(int fd, void* data, std::size_t count) {
    char* bytes = static_cast<char*>(data);
    while (count > 0) {
        const ssize_t got = ::read(fd, bytes, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= std::size_t(got);
    }
    return true;
}

// Reads what the file holds of count bytes at offset at into got; false
// after a read error (got then says how far it came).
inline bool readUpToAt(int fd, void* data, std::size_t count, std::uint64_t at, std::size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + got, count - got, off_t(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        got += std::size_t(n);
    }
    return true;
}

// Moves past the first bytes of a list of pieces (of readv or writev).
inline void skipPieces(iovec*& pieces, std::size_t& count, std::size_t bytes) {
    while (count > 0 && bytes >= pieces->iov_len) {
        bytes -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + bytes;
        pieces->iov_len -= bytes;
    }
}

// Writes all the pieces in order, resuming after partial writes and
// interruptions; the pieces are used up.
inline bool writeAllPieces(int fd, iovec* pieces, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, int(count));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        skipPieces(pieces, count, std::size_t(written));
    }
    return true;
}

// Reads until the pieces are full, the file ends or a read fails (failed is
// then set); returns the bytes read. The pieces are used up.
inline std::size_t readAllPieces(int fd, iovec* pieces, std::size_t count, bool& failed) {
    std::size_t total = 0;
    while (count > 0) {
        const ssize_t got = ::readv(fd, pieces, int(count));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        total += std::size_t(got);
        skipPieces(pieces, count, std::size_t(got));
    }
    return total;
}

// Output through a descriptor and a buffer it does not own. Once a write
// fails every later one fails too, so a stream on it ends up failed.
class DescriptorOutput : public std::streambuf {
public:
    DescriptorOutput(int fd, char* buffer, std::size_t size) : fd_(fd), buffer_(buffer), size_(size) {
        setp(buffer_, buffer_ + size_);
    }

    // The system's error number of the write that failed; 0 while none did.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // Large blocks bypass the buffer once it is empty.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count >= std::streamsize(size_) / 2) {
            if (!drain() || !writeAll(fd_, bytes, std::size_t(count))) return fail(), 0;
            return count;
        }
        return std::streambuf::xsputn(bytes, count);
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    void fail() {
        if (!failed_) error_ = errno;
        failed_ = true;
    }

    bool drain() {
        if (failed_) return false;
        const std::size_t pending = std::size_t(pptr() - pbase());
        if (pending > 0 && !writeAll(fd_, pbase(), pending)) fail();
        setp(buffer_, buffer_ + size_);
        return !failed_;
    }

    int fd_;
    char* buffer_;
    std::size_t size_;
    bool failed_ = false;
    int error_ = 0;
};

// A new file, written through the descriptor that created it and the
// buffer it is given.
class NewFile {
public:
    NewFile(Descriptor fd, char* buffer, std::size_t size)
        : fd_(std::move(fd)), buffer_(fd_.get(), buffer, size), stream(&buffer_) {}

    // Writes pieces straight to the file, after what the stream holds; a
    // failure makes finish fail.
    void write(iovec* pieces, std::size_t count) {
        stream.flush();
        if (!piecesFailed_ && !writeAllPieces(fd_.get(), pieces, count)) {
            piecesFailed_ = true;
            keepError(errno);
        }
    }

    // Writes what is buffered, syncs and closes; true when all reached the disk.
    bool finish() {
        stream.flush();
        keepError(buffer_.error());
        bool written = bool(stream) && !piecesFailed_;
        if (written && ::fsync(fd_.get()) != 0) {
            written = false;
            keepError(errno);
        }
        if (!fd_.close()) {
            written = false;
            keepError(errno);
        }
        return written;
    }

    // Why the file could not be written, as the system says it ("No space
    // left on device"); empty when it was, or when the system gave no reason.
    std::string failure() const { return error_ == 0 ? std::string() : std::strerror(error_); }

private:
    Descriptor fd_;
    DescriptorOutput buffer_;
    bool piecesFailed_ = false;
    int error_ = 0;  // the first failure's error number

    void keepError(int error) {
        if (error_ == 0) error_ = error;
    }

public:
    std::ostream stream;
};

enum class OpenOutcome { Open, CannotOpen, NotRegular };

// Opens a file for reading. Folders cannot be opened; devices and FIFOs are
// refused, as they never end or block. The open itself does not block, so a
// FIFO without a writer cannot hang it.
inline OpenOutcome openRegularFile(const std::string& name, Descriptor& file) {
    file.reset(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return OpenOutcome::CannotOpen;
    if (!S_ISREG(info.st_mode)) return OpenOutcome::NotRegular;
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return OpenOutcome::Open;
}

}  // namespace filesafety
