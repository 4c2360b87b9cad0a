#include "voxels/CompanionFiles.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders of the running program and of the library holding this code.
std::vector<fs::path> searchStarts() {
    std::vector<fs::path> starts;
    std::error_code unreadable;
    const fs::path self = fs::read_symlink("/proc/self/exe", unreadable);
    if (!unreadable) starts.push_back(self.parent_path());
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&searchStarts), &info) != 0 && info.dli_fname) {
        const fs::path library = fs::canonical(info.dli_fname, unreadable);
        if (!unreadable) starts.insert(starts.begin(), library.parent_path());
    }
    return starts;
}

// Owned by root or by this user, and writable by nobody else; a folder
// others may write only with the sticky bit (which keeps them from
// replacing what they do not own).
bool ownedSafely(const struct stat& status, bool folder) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return false;
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (folder && (status.st_mode & S_ISVTX) != 0);
}

bool trustworthy(const fs::path& candidate, CompanionKind kind) {
    struct stat file {}, folder {};
    if (::stat(candidate.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (kind == CompanionKind::Program && ::access(candidate.c_str(), X_OK) != 0) return false;
    if (::stat(candidate.parent_path().c_str(), &folder) != 0) return false;
    return ownedSafely(file, false) && ownedSafely(folder, true);
}

}  // namespace

std::string findCompanionFile(const std::string& name, CompanionKind kind) {
    const fs::path prefixed = kind == CompanionKind::Program ? fs::path("bin") : fs::path("lib") / "brickvis";
    for (const fs::path& start : searchStarts())
        for (fs::path at = start;; at = at.parent_path()) {
            for (const fs::path& candidate : {at / name, at / prefixed / name})
                if (trustworthy(candidate, kind)) return candidate.string();
            if (at == at.parent_path()) break;
        }
    return "";
}
