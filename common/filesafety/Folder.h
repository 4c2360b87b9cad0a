#pragma once

// The folder of an output, open so that its files are named, created,
// renamed and synced relative to it and never through a symbolic link; its
// advisory lock; and the identity of the file a name stands for.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filesafety/Descriptor.h"

namespace filesafety {

// The folder that holds a path's last component, open for lookups, syncs and
// locking.
class Folder {
public:
    explicit Folder(const std::string& path) : path_(folderOf(path)) {
        fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_) openError_ = errno;
    }

    bool isOpen() const { return bool(fd_); }
    // The error number of opening the folder; 0 when it is open.
    int openError() const { return openError_; }
    int fd() const { return fd_.get(); }
    // The folder as named ("." for the current one).
    const std::string& name() const { return path_; }
    // What comes before a file name in the folder to name that file.
    std::string prefix() const { return path_ == "." ? std::string() : path_ == "/" ? path_ : path_ + "/"; }
    bool sync() const { return ::fsync(fd_.get()) == 0; }

    bool exists(const std::string& name) const {
        struct stat info {};
        return ::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    bool rename(const std::string& from, const std::string& to) const {
        return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
    }
    // Unlinks a name (a link itself, never its target); true when it is gone.
    bool remove(const std::string& name) const {
        return ::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT;
    }
    // Creates a new file named prefix and random letters, never through a
    // link; on success name holds its name. Nothing when that fails.
    Descriptor createUnique(const std::string& prefix, int letters, int access, mode_t mode,
                            std::string& name) const {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = prefix;
            for (int i = 0; i < letters; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
            Descriptor fd(::openat(fd_.get(), name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd || errno != EEXIST) return fd;
        }
        return Descriptor();
    }

    // Gives the new file fd the permissions of the regular file at name, so
    // that a file replaced keeps who may read it; a new file keeps those the
    // umask gave it. False when they cannot be set.
    bool keepPermissionsOf(const std::string& name, int fd) const {
        struct stat replaced {};
        if (::fstatat(fd_.get(), name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode))
            return true;
        return ::fchmod(fd, replaced.st_mode & 07777) == 0;
    }

    // The error number that makes name unusable in the folder (a name too
    // long, a component that is no folder, ...); 0 when the name is there
    // or simply not yet there.
    int nameError(const std::string& name) const {
        struct stat at {};
        if (::fstatat(fd_.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 || errno == ENOENT) return 0;
        return errno;
    }

    // Why an output may not replace what lies at name: "it is a FIFO, not a
    // regular file", "it is a link to a folder, not to a regular file", ...;
    // "" when it may. Only a regular file or nothing is replaced, or a link
    // (replaced itself, never followed) whose target is a regular file or is
    // not there: anything else may be a device, a pipe or a folder that some
    // other program relies on, and writing a new file in its place would
    // take it away.
    std::string whyNotReplaceable(const std::string& name) const {
        struct stat at {};
        if (::fstatat(fd_.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(at.st_mode)) return "";
        if (!S_ISLNK(at.st_mode)) return "it is " + kindOfFile(at.st_mode) + ", not a regular file";
        struct stat target {};
        if (::fstatat(fd_.get(), name.c_str(), &target, 0) != 0 || S_ISREG(target.st_mode)) return "";
        return "it is a link to " + kindOfFile(target.st_mode) + ", not to a regular file";
    }

    // The names in the folder, "." and ".." among them, read straight from
    // the open folder: every replacement reads them twice, and a DIR would
    // take another descriptor and a buffer on the heap each time.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        if (::lseek(fd(), 0, SEEK_SET) != 0) return all;
        alignas(dirent64) char entries[8192];
        for (ssize_t got; (got = ::getdents64(fd(), entries, sizeof entries)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                all.emplace_back(entry->d_name);
                at += entry->d_reclen;
            }
        return all;
    }

private:
    static std::string kindOfFile(mode_t mode) {
        if (S_ISDIR(mode)) return "a folder";
        if (S_ISFIFO(mode)) return "a FIFO";
        if (S_ISCHR(mode)) return "a character device";
        if (S_ISBLK(mode)) return "a block device";
        if (S_ISSOCK(mode)) return "a socket";
        return "a file of another kind";
    }

    static std::string folderOf(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string path_;
    Descriptor fd_;
    int openError_ = 0;
};

// The folder's advisory lock, held while the object lives; waits for
// another holder. Without an open folder there is nothing to lock.
class FolderLock {
public:
    explicit FolderLock(const Folder& folder) : fd_(folder.isOpen() ? folder.fd() : -1) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Which file a name stands for: a journal records the files it will rename,
// so that a file put under one of its names by someone else is never moved,
// and a command compares its outputs with its inputs by it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

inline std::optional<FileIdentity> identityOf(const struct stat& info) {
    return FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

// The file at a name, a link itself rather than its target.
inline std::optional<FileIdentity> identityAt(const Folder& folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(info);
}

}  // namespace filesafety
