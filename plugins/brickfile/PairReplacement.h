#pragma once

// Replacing a brick file pair all or nothing, even across a crash.
//
// An export writes both new files under temporary names beside the pair and
// syncs them before either name changes. Each export owns a journal file, its
// stem (".brickvis-" and random letters), and holds an advisory lock on it
// for as long as it runs, so a stem nobody holds belongs to a writer that
// died. Its other files are named after the stem: stem.bricks and
// stem.header (the new files), stem.old-bricks and stem.old-header (hard
// links that keep the previous pair reachable until the new one is in place).
//
// Before the first rename the journal records the pair's names ("commit");
// from then on whoever next imports or exports that pair completes the
// replacement. When the header cannot be renamed after the brick file was,
// the journal says "rollback" and the previous brick file is put back. The
// renames, every recovery and an import's opening of a pair run under an
// advisory lock on the folder, so two exports never interleave and an import
// never sees half of a replacement. The lock covers only these short steps,
// never the writing of the files.
//
// Names are resolved against the open folder and never through a symbolic
// link: a link at either name of the pair is replaced, its target untouched.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "brickfile/BrickFile.h"
#include "brickfile/DescriptorStream.h"
#include "xml/ErrorLine.h"

namespace brickfile {

constexpr char kStemPrefix[] = ".brickvis-";
constexpr char kNewBricks[] = ".bricks";
constexpr char kNewHeader[] = ".header";
constexpr char kOldBricks[] = ".old-bricks";
constexpr char kOldHeader[] = ".old-header";
const char* const kArtefacts[] = {kNewBricks, kNewHeader, kOldBricks, kOldHeader};

// ---- the folder of a pair ----

// The folder that holds a path's last component, open for lookups, syncs and
// locking.
class Folder {
public:
    explicit Folder(const std::string& path) : path_(folderOf(path)) {
        fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    bool isOpen() const { return bool(fd_); }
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
    bool isFolder(const std::string& name) const {
        struct stat info {};
        return ::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    bool rename(const std::string& from, const std::string& to) const {
        return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
    }
    // Unlinks a name (a link itself, never its target); true when it is gone.
    bool remove(const std::string& name) const {
        return ::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT;
    }
    // The names in the folder.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        const int copy = ::dup(fd());
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (!dir) {
            if (copy >= 0) ::close(copy);
            return all;
        }
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) all.emplace_back(entry->d_name);
        ::closedir(dir);
        return all;
    }

private:
    static std::string folderOf(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string path_;
    Descriptor fd_;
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

// ---- the journal ----

struct Journal {
    enum class Step { Commit, Rollback };
    Step step = Step::Commit;
    bool hadBricks = false;  // the pair had a brick file (now also at stem.old-bricks)
    std::string bricks;      // the pair's names in the folder
    std::string header;
};

constexpr char kJournalMagic[] = "brickvis pair replacement 1";

// NUL-separated fields: names may hold any byte but NUL and "/".
inline std::string encodeJournal(const Journal& j) {
    std::string text = kJournalMagic;
    text += '\0';
    text += j.step == Journal::Step::Commit ? "commit" : "rollback";
    text += '\0';
    text += j.hadBricks ? "1" : "0";
    text += '\0';
    return text + j.bricks + '\0' + j.header + '\0';
}

// The journal in a stem's bytes; nothing when the writer had not reached its
// renames (or the bytes are not a journal).
inline std::optional<Journal> decodeJournal(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
        fields.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    if (fields.size() != 5 || fields[0] != kJournalMagic || fields[3].empty() || fields[4].empty())
        return std::nullopt;
    if (fields[3].find('/') != std::string::npos || fields[4].find('/') != std::string::npos) return std::nullopt;
    Journal j;
    j.step = fields[1] == "rollback" ? Journal::Step::Rollback : Journal::Step::Commit;
    j.hadBricks = fields[2] == "1";
    j.bricks = fields[3];
    j.header = fields[4];
    return j;
}

// Replaces a journal's bytes and syncs them.
inline bool writeJournal(int fd, const Journal& j) {
    const std::string text = encodeJournal(j);
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) &&
           ::fsync(fd) == 0;
}

inline std::string readSmallFile(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::pread(fd, chunk, sizeof chunk, off_t(text.size()))) > 0 && text.size() < 65536)
        text.append(chunk, std::size_t(got));
    return text;
}

// ---- recovery ----

inline bool isStem(const std::string& name) {
    return name.compare(0, sizeof kStemPrefix - 1, kStemPrefix) == 0 && name.size() > sizeof kStemPrefix - 1 &&
           name.find('.', sizeof kStemPrefix - 1) == std::string::npos;
}

// The stem an artefact's name belongs to; "" for any other name.
inline std::string stemOfArtefact(const std::string& name) {
    for (const char* suffix : kArtefacts) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
            isStem(name.substr(0, name.size() - s.size())))
            return name.substr(0, name.size() - s.size());
    }
    return "";
}

// A stem whose writer has died: opened and locked, so that no other process
// takes it over meanwhile. Empty when the writer lives or it is no stem file.
inline Descriptor claimDeadStem(const Folder& folder, const std::string& stem) {
    Descriptor fd(::openat(folder.fd(), stem.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Descriptor();
    return fd;
}

// Brings a pair to the end a dead writer's journal names: its new files
// renamed into place (commit) or its previous brick file put back (rollback).
inline bool settleJournal(const Folder& folder, const std::string& stem, const Journal& j) {
    if (j.step == Journal::Step::Commit) {
        for (const auto& [artefact, name] : {std::pair{kNewBricks, &j.bricks}, std::pair{kNewHeader, &j.header}})
            if (folder.exists(stem + artefact) && !folder.rename(stem + artefact, *name)) return false;
    } else if (folder.exists(stem + kOldBricks)) {
        if (!folder.rename(stem + kOldBricks, j.bricks)) return false;
    } else if (!j.hadBricks && !folder.remove(j.bricks)) {
        return false;
    }
    return folder.sync();
}

// Removes a stem's files, the stem last: a stem that exists tells that its
// files may still be in use.
inline void removeStemFiles(const Folder& folder, const std::string& stem) {
    for (const char* artefact : kArtefacts) folder.remove(stem + artefact);
    folder.remove(stem);
}

inline std::uint64_t sizeOf(const Folder& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? std::uint64_t(info.st_size) : 0;
}

enum class Settled { Nothing, Completed, RolledBack, Failed };

// Settles a dead writer's stem (the caller holds the folder lock). Only a
// journal for the pair named by onlyBricks is settled when that is given;
// the files of a writer that died before its renames are removed when
// tidy is set, and their count and bytes added up.
inline Settled settleStem(const Folder& folder, const std::string& stem, const std::string* onlyBricks, bool tidy,
                          int& files, std::uint64_t& bytes, std::string& pair) {
    const Descriptor fd = claimDeadStem(folder, stem);
    if (!fd) return Settled::Nothing;
    const std::optional<Journal> journal = decodeJournal(readSmallFile(fd.get()));
    if (!journal) {
        if (!tidy) return Settled::Nothing;
        for (const char* artefact : kArtefacts)
            if (folder.exists(stem + artefact)) {
                ++files;
                bytes += sizeOf(folder, stem + artefact);
            }
        ++files;
        removeStemFiles(folder, stem);
        return Settled::Nothing;
    }
    if (onlyBricks && *onlyBricks != journal->bricks) return Settled::Nothing;
    pair = journal->bricks;
    if (!settleJournal(folder, stem, *journal)) return Settled::Failed;
    removeStemFiles(folder, stem);
    return journal->step == Journal::Step::Commit ? Settled::Completed : Settled::RolledBack;
}

// Settles what dead writers left in the folder, under its lock, and says so
// in one line each. With onlyBricks only that pair's replacement is settled;
// otherwise every journal is, and the files of writers that died before
// their renames are removed. False when a replacement could not be settled.
inline bool settleFolder(const Folder& folder, const std::string* onlyBricks) {
    const bool tidy = onlyBricks == nullptr;
    int files = 0;
    std::uint64_t bytes = 0;
    bool settled = true;
    const std::vector<std::string> names = folder.names();
    for (const std::string& name : names) {
        std::string pair;
        if (!isStem(name)) continue;
        switch (settleStem(folder, name, onlyBricks, tidy, files, bytes, pair)) {
            case Settled::Completed:
                writeErrorLine("Completed an interrupted replacement of brick file: " + folder.prefix() + pair);
                break;
            case Settled::RolledBack:
                writeErrorLine("Rolled back an interrupted replacement of brick file: " + folder.prefix() + pair);
                break;
            case Settled::Failed:
                writeErrorLine("Cannot complete an interrupted replacement of brick file: " + folder.prefix() + pair);
                settled = false;
                break;
            case Settled::Nothing:
                break;
        }
    }
    // Files whose stem is gone belong to no live writer: stems go last.
    if (tidy) {
        for (const std::string& name : names) {
            const std::string stem = stemOfArtefact(name);
            if (stem.empty() || folder.exists(stem) || !folder.exists(name)) continue;
            ++files;
            bytes += sizeOf(folder, name);
            folder.remove(name);
        }
    }
    if (files > 0)
        writeErrorLine("Removed " + std::to_string(files) + " temporary files (" + std::to_string(bytes) +
                       " bytes) left by interrupted exports in folder: " + folder.name());
    return settled;
}

// ---- reading a pair ----

// Holds the folder lock while an importer opens a pair, after completing an
// interrupted replacement of that pair. A folder that cannot be opened has
// no replacement to complete.
class PairReading {
public:
    explicit PairReading(const std::string& brickFile)
        : folder_(brickFile), lock_(folder_), settled_(true) {
        if (folder_.isOpen()) {
            const std::string name = fileNamePart(brickFile);
            settled_ = settleFolder(folder_, &name);
        }
    }
    // False when an interrupted replacement of the pair is left as it was.
    bool settled() const { return settled_; }

private:
    Folder folder_;
    FolderLock lock_;
    bool settled_;
};

// ---- writing a pair ----

// One new file of the pair, written through the descriptor that created it.
class NewFile {
public:
    explicit NewFile(Descriptor fd) : fd_(std::move(fd)), buffer_(fd_.get()), stream(&buffer_) {}

    // Writes what is buffered, syncs and closes; true when all reached the disk.
    bool finish() {
        stream.flush();
        const bool written = bool(stream) && ::fsync(fd_.get()) == 0;
        return fd_.close() && written;
    }

private:
    Descriptor fd_;
    DescriptorOutput buffer_;

public:
    std::ostream stream;
};

// One export's replacement of a pair: create its stem with begin, write the
// two new files, then replace. Whatever is left of it when it goes (after a
// failure) is removed.
class PairReplacement {
public:
    PairReplacement(const std::string& brickFile, const std::string& headerFile)
        : folder_(brickFile), bricks_(fileNamePart(brickFile)), header_(fileNamePart(headerFile)) {}
    ~PairReplacement() {
        bricksFile_.reset();
        headerFile_.reset();
        if (!stem_.empty()) removeStemFiles(folder_, stem_);
    }
    PairReplacement(const PairReplacement&) = delete;
    PairReplacement& operator=(const PairReplacement&) = delete;

    // Takes a stem in the pair's folder, after tidying what dead writers left
    // there; false when the folder cannot be written.
    bool begin() {
        if (!folder_.isOpen()) return false;
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        return createStem();
    }

    // The new brick file; nothing when its name is taken by a folder or it
    // cannot be created.
    NewFile* createBricks() { return create(bricks_, kNewBricks, bricksFile_); }
    NewFile* createHeader() { return create(header_, kNewHeader, headerFile_); }

    enum class Outcome { Replaced, BricksNotReplaced, HeaderNotReplaced };

    // Renames both finished files over the pair; on failure the pair is as
    // it was.
    Outcome replace() {
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        Journal journal;
        journal.bricks = bricks_;
        journal.header = header_;
        journal.hadBricks = folder_.exists(bricks_);
        if (!keepPrevious(bricks_, kOldBricks) || !keepPrevious(header_, kOldHeader) ||
            !writeJournal(stemFd_.get(), journal) || !folder_.sync())
            return Outcome::BricksNotReplaced;
        if (!folder_.rename(stem_ + kNewBricks, bricks_)) return Outcome::BricksNotReplaced;
        if (!folder_.rename(stem_ + kNewHeader, header_)) {
            journal.step = Journal::Step::Rollback;
            if (writeJournal(stemFd_.get(), journal) && settleJournal(folder_, stem_, journal))
                return Outcome::HeaderNotReplaced;
            // The journal stays for the next import or export to settle.
            stem_.clear();
            return Outcome::HeaderNotReplaced;
        }
        folder_.sync();
        return Outcome::Replaced;
    }

private:
    bool createStem() {
        std::random_device random;
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = kStemPrefix;
            for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
            Descriptor fd(::openat(folder_.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   0600));
            if (!fd && errno == EEXIST) continue;
            if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (fd) folder_.remove(name);
                return false;
            }
            stem_ = name;
            stemFd_ = std::move(fd);
            return true;
        }
        return false;
    }

    // The permissions of the regular file a new one replaces, so that a
    // replaced file keeps who may read it.
    std::optional<mode_t> replacedPermissions(const std::string& name) const {
        struct stat info {};
        if (::fstatat(folder_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return info.st_mode & 07777;
    }

    NewFile* create(const std::string& target, const char* artefact, std::unique_ptr<NewFile>& file) {
        if (stem_.empty() || folder_.isFolder(target)) return nullptr;
        // New files get the permissions the umask gives, like any new file.
        Descriptor fd(::openat(folder_.fd(), (stem_ + artefact).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) return nullptr;
        const std::optional<mode_t> permissions = replacedPermissions(target);
        if (permissions && ::fchmod(fd.get(), *permissions) != 0) return nullptr;
        file = std::make_unique<NewFile>(std::move(fd));
        return file.get();
    }

    // A second name for the pair's file, so that it can be put back.
    bool keepPrevious(const std::string& name, const char* artefact) const {
        if (!folder_.exists(name)) return true;
        return ::linkat(folder_.fd(), name.c_str(), folder_.fd(), (stem_ + artefact).c_str(), 0) == 0;
    }

    Folder folder_;
    std::string bricks_;
    std::string header_;
    std::string stem_;
    Descriptor stemFd_;
    std::unique_ptr<NewFile> bricksFile_;
    std::unique_ptr<NewFile> headerFile_;
};

}  // namespace brickfile
