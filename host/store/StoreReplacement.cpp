#include "store/StoreReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "filesafety/FileNames.h"
#include "filesafety/Folder.h"
#include "store/StoreError.h"
#include "voxels/Interruption.h"
#include "voxels/Parallel.h"

namespace store {

namespace {

using filesafety::Descriptor;
using filesafety::Folder;

constexpr char kPrefix[] = ".brickvis-";
constexpr char kNew[] = ".zarr-new";
constexpr char kOld[] = ".zarr-old";
constexpr char kJournal[] = ".zarr-journal";

bool endsWith(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct stat statAt(const Folder& folder, const std::string& name, bool& found) {
    struct stat info {};
    found = ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    return info;
}

bool holdsStore(const Folder& folder, const std::string& name) {
    for (const char* file : {".zgroup", ".zattrs", ".zarray", "zarr.json"})
        if (folder.exists(name + "/" + file)) return true;
    std::error_code error;
    return std::filesystem::is_empty(folder.prefix() + name, error) && !error;
}

// A store replaces a folder holding a Zarr store, an empty folder or a
// symbolic link, never a user's other files.
void checkReplaceable(const Folder& folder, const std::string& name, const std::string& target) {
    bool found = false;
    const struct stat info = statAt(folder, name, found);
    if (!found || S_ISLNK(info.st_mode)) return;
    if (!S_ISDIR(info.st_mode)) throw StoreError(target + ": is a file, not a Zarr store; it is not replaced");
    if (!holdsStore(folder, name))
        throw StoreError(target + ": is a folder that holds no Zarr store; it is not replaced");
}

// The files under a folder (links among them, never followed), by the
// folder that holds them; none when root is no folder.
std::vector<std::vector<std::string>> filesByFolderUnder(const std::string& root) {
    std::map<std::string, std::vector<std::string>> byFolder;
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root, error))) return {};
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_symlink(error) || !it->is_directory(error))
            byFolder[it->path().parent_path().string()].push_back(it->path().string());
    std::vector<std::vector<std::string>> groups;
    for (auto& [folder, files] : byFolder) groups.push_back(std::move(files));
    return groups;
}

// Removes what is at name, a link itself and never its target. The files
// of a folder are unlinked on every core first, each thread emptying whole
// folders (freeing a large store's blocks takes most of the time, and
// threads in one folder wait for each other), then the folders go. It is
// not interrupted: once a swap is done, the old store goes whole.
void removeTree(const Folder& folder, const std::string& name) {
    const std::string root = folder.prefix() + name;
    const std::vector<std::vector<std::string>> groups = filesByFolderUnder(root);
    const InterruptionPoints uninterrupted(nullptr);
    forEachInParallel(groups.size(), [&](std::size_t i) {
        for (const std::string& file : groups[i]) ::unlink(file.c_str());
    });
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

bool writeJournal(const Folder& folder, const std::string& stem, const std::string& name) {
    Descriptor fd(::openat(folder.fd(), (stem + kJournal).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    const std::string text = name + "\n";
    return fd && filesafety::writeAll(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0 && fd.close() &&
           folder.sync();
}

// The target a journal names; "" when it names none (or is not ours).
std::string journalTarget(const Folder& folder, const std::string& stem) {
    Descriptor fd(::openat(folder.fd(), (stem + kJournal).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return "";
    char text[4096];
    const ssize_t got = ::read(fd.get(), text, sizeof text);
    if (got <= 1 || text[got - 1] != '\n') return "";
    const std::string name(text, std::size_t(got - 1));
    return name.find('/') == std::string::npos && name != "." && name != ".." ? name : "";
}

// The swap, under the folder lock: the store at the name goes to stem.zarr-old,
// the new one to the name, then the old one and the journal go. False when a
// rename fails; the name then holds what it held.
bool swapIntoPlace(const Folder& folder, const std::string& stem, const std::string& name) {
    const std::string old = stem + kOld;
    const bool replacing = folder.exists(name);
    if (replacing && !folder.rename(name, old)) return false;
    if (!folder.rename(stem + kNew, name)) {
        if (replacing) folder.rename(old, name);
        return false;
    }
    folder.sync();
    removeTree(folder, old);
    folder.remove(stem + kJournal);
    folder.sync();
    return true;
}

// A new folder whose writer has died: opened and locked, or closed when its
// writer lives or it is not ours.
Descriptor claimDeadFolder(const Folder& folder, const std::string& name) {
    Descriptor fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Descriptor();
    return fd;
}

bool isOurs(const Folder& folder, const std::string& name) {
    bool found = false;
    const struct stat info = statAt(folder, name, found);
    return found && info.st_uid == ::geteuid();
}

// Settles each dead writer's leftovers; the caller holds the folder lock, so
// a journal here is a dead writer's (live ones write theirs under it). A
// journal cut short was being written before any rename: the swap had not
// begun.
void settleFolder(const Folder& folder, const std::function<void(const std::string&)>& notice) {
    int removed = 0;
    for (const std::string& name : folder.names()) {
        if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
        if (endsWith(name, kNew)) {
            const std::string stem = name.substr(0, name.size() - (sizeof kNew - 1));
            const Descriptor claimed = claimDeadFolder(folder, name);
            if (!claimed) continue;
            const std::string target = journalTarget(folder, stem);
            if (!target.empty()) {
                notice((swapIntoPlace(folder, stem, target) ? "Completed" : "Cannot complete") +
                       std::string(" an interrupted replacement of store: ") + folder.prefix() + target);
                continue;
            }
            removeTree(folder, name);
            if (isOurs(folder, stem + kJournal)) folder.remove(stem + kJournal);
            ++removed;
        } else if (endsWith(name, kJournal)) {
            // With its new folder gone, the new store went into place; only
            // the old one was left to remove.
            const std::string stem = name.substr(0, name.size() - (sizeof kJournal - 1));
            if (folder.exists(stem + kNew) || !isOurs(folder, name)) continue;
            const std::string target = journalTarget(folder, stem);
            removeTree(folder, stem + kOld);
            folder.remove(name);
            if (!target.empty()) notice("Completed an interrupted replacement of store: " + folder.prefix() + target);
        } else if (endsWith(name, kOld)) {
            const std::string stem = name.substr(0, name.size() - (sizeof kOld - 1));
            if (!isOurs(folder, name) || folder.exists(stem + kNew) || folder.exists(stem + kJournal)) continue;
            removeTree(folder, name);
            ++removed;
        }
    }
    if (removed > 0)
        notice("Removed " + std::to_string(removed) + " temporary folders left by interrupted store writes in folder: " +
               folder.name());
}

std::string randomLetters(int count) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string letters;
    for (int i = 0; i < count; ++i) letters += kLetters[random() % (sizeof kLetters - 1)];
    return letters;
}

// Syncs a folder and every folder in it, so that the names of its files last.
bool syncFolders(const std::string& root) {
    std::vector<std::string> folders{root};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path().string());
    if (error) return false;
    for (const std::string& folder : folders) {
        const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) return false;
    }
    return true;
}

Folder openParent(const std::string& target) {
    Folder folder(target);
    if (!folder.isOpen())
        throw StoreError(folder.name() + ": cannot open the folder the store goes in (" + std::strerror(errno) + ")");
    return folder;
}

}  // namespace

void settleStoreReplacements(const std::string& target, const std::function<void(const std::string&)>& notice) {
    const Folder folder = openParent(withoutTrailingSlashes(target));
    const filesafety::FolderLock lock(folder);
    settleFolder(folder, notice);
}

StoreReplacement::StoreReplacement(const std::string& target, const std::function<void(const std::string&)>& notice)
    : target_(withoutTrailingSlashes(target)) {
    const Folder folder = openParent(target_);
    const filesafety::FolderLock lock(folder);
    settleFolder(folder, notice);
    name_ = filesafety::nameInFolder(target_);
    parent_ = folder.prefix();
    checkReplaceable(folder, name_, target_);
    for (int attempt = 0; attempt < 100 && !held_; ++attempt) {
        stem_ = kPrefix + randomLetters(12);
        if (::mkdirat(folder.fd(), (stem_ + kNew).c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        held_.reset(::openat(folder.fd(), (stem_ + kNew).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held_ || ::flock(held_.get(), LOCK_EX) != 0) {
            held_.reset();
            ::unlinkat(folder.fd(), (stem_ + kNew).c_str(), AT_REMOVEDIR);
            break;
        }
    }
    if (!held_)
        throw StoreError(target_ + ": cannot create a folder beside it for the new store (" + std::strerror(errno) + ")");
    folder_ = parent_ + stem_ + kNew;
}

StoreReplacement::~StoreReplacement() {
    if (committed_ || !held_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void StoreReplacement::commit() {
    if (!filesafety::syncFileSystem(held_.get()) || !syncFolders(folder_)) throw StoreError(target_ + ": the new store cannot be synced (" + std::strerror(errno) + ")");
    const Folder folder = openParent(target_);
    const filesafety::FolderLock lock(folder);
    checkReplaceable(folder, name_, target_);
    bool found = false;
    const struct stat replaced = statAt(folder, name_, found);
    if (found && S_ISDIR(replaced.st_mode)) ::fchmod(held_.get(), replaced.st_mode & 07777);
    // A journal left without its new folder would tell the next writer that
    // this swap had completed.
    if (!writeJournal(folder, stem_, name_)) {
        const int error = errno;
        folder.remove(stem_ + kJournal);
        throw StoreError(target_ + ": cannot write the journal of its replacement (" + std::strerror(error) + ")");
    }
    if (!swapIntoPlace(folder, stem_, name_)) {
        const int error = errno;
        folder.remove(stem_ + kJournal);
        throw StoreError(target_ + ": cannot be replaced (" + std::strerror(error) + ")");
    }
    committed_ = true;
}

}  // namespace store
