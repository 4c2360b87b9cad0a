#pragma once

// What may lie at the name an output is written to, made on demand, and a
// record of a folder's entries that tells whether any of them changed: the
// tests of what an output replaces and what it refuses.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ScratchFolder.h"

struct FileKind {
    const char* name;
    // What an output says of it after "it is ", when it refuses it; "" for
    // the kinds an output replaces (a link with them: the link, never its
    // target).
    const char* refusal;
    // Makes one at the path (beside it what a link points to); false when
    // this process may not (a device node needs privilege).
    std::function<bool(const std::filesystem::path&)> make;
};

inline bool makeSocketAt(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// A node of the device /dev/null is (character device 1, 3), in the test's
// own folder: an output that wrongly replaced it would replace only that node.
inline bool makeNullDeviceAt(const std::filesystem::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A link at path to a target made beside it by makeTarget.
inline std::function<bool(const std::filesystem::path&)> linkTo(
    const std::string& target, const std::function<bool(const std::filesystem::path&)>& makeTarget) {
    return [target, makeTarget](const std::filesystem::path& path) {
        if (!makeTarget(path.parent_path() / target)) return false;
        std::filesystem::create_symlink(target, path);
        return true;
    };
}

inline std::vector<FileKind> fileKinds() {
    namespace fs = std::filesystem;
    const auto fifo = [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; };
    const auto folder = [](const fs::path& p) { return fs::create_directory(p); };
    const auto nothing = [](const fs::path&) { return true; };
    const auto regularFile = [](const fs::path& p) {
        writeFile(p, "a file of the user's");
        return true;
    };
    return {
        {"a FIFO", "a FIFO, not a regular file", fifo},
        {"a character device", "a character device, not a regular file", makeNullDeviceAt},
        {"a folder", "a folder, not a regular file", folder},
        {"a socket", "a socket, not a regular file", makeSocketAt},
        {"a link to a FIFO", "a link to a FIFO, not to a regular file", linkTo("fifo-target", fifo)},
        {"a link to /dev/null", "a link to a character device, not to a regular file",
         [](const fs::path& p) {
             fs::create_symlink("/dev/null", p);
             return true;
         }},
        {"a link to a folder", "a link to a folder, not to a regular file", linkTo("folder-target", folder)},
        {"a link to a regular file", "", linkTo("file-target", regularFile)},
        {"a link to nothing", "", linkTo("missing-target", nothing)},
    };
}

// Each entry of a folder, a link itself rather than its target: its type,
// inode and link target, and a regular file's bytes.
inline std::map<std::string, std::string> entriesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string& described = entries[entry.path().filename().string()];
        described = std::to_string(info.st_mode & S_IFMT) + " inode " + std::to_string(info.st_ino);
        if (S_ISLNK(info.st_mode)) described += " -> " + std::filesystem::read_symlink(entry.path()).string();
        if (S_ISREG(info.st_mode)) described += ": " + readFile(entry.path());
    }
    return entries;
}
