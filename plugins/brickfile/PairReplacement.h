#pragma once

// Replacing a brick file pair all or nothing, even across a crash.
//
// An export writes both new files under temporary names beside the pair and
// syncs them before either name changes. Each export owns a journal file, its
// stem (".brickvis-" and random letters), and holds an advisory lock on it
// for as long as it runs, so a stem nobody holds belongs to a writer that
// died. Its other files are named after the stem: stem.bricks and
// stem.header (the new files) and stem.old-bricks (a hard link that keeps the
// previous brick file reachable until the new header is in place).
//
// Before the first rename the journal records the pair's names and which
// files it will move ("commit");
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
// Only a regular file, nothing, or a link to a regular file or to nothing is
// replaced at all (Folder::whyNotReplaceable). Any other writer that replaces
// a file (a picture) takes a stem the same way (WriterStem), so that what it
// leaves when it dies is removed like an export's.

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
#include <sstream>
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
constexpr char kNewFile[] = ".new";  // the new file of a writer that replaces one file
const char* const kArtefacts[] = {kNewBricks, kNewHeader, kOldBricks, kNewFile};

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

// Which file a name stands for: a journal records the files it will rename,
// so that a file put under one of its names by someone else is never moved.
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

struct Journal {
    enum class Step { Commit, Rollback };
    Step step = Step::Commit;
    std::string bricks;  // the pair's names in the folder
    std::string header;
    FileIdentity newBricks;            // stem.bricks and stem.header
    FileIdentity newHeader;
    std::optional<FileIdentity> oldBricks;  // stem.old-bricks, when the pair had a brick file
};

constexpr char kJournalMagic[] = "brickvis pair replacement 2";
// The step is one byte right behind the magic, so that turning a commit into
// a rollback is a single byte written in place: a crash meanwhile leaves one
// or the other, never an unreadable journal.
constexpr char kCommit = 'c';
constexpr char kRollback = 'r';
constexpr off_t kStepOffset = sizeof kJournalMagic;

inline std::string encodeIdentity(const std::optional<FileIdentity>& id) {
    return id ? std::to_string(id->device) + ":" + std::to_string(id->inode) : std::string("-");
}

inline std::optional<FileIdentity> decodeIdentity(const std::string& text) {
    FileIdentity id;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> id.device >> colon >> id.inode) || colon != ':') return std::nullopt;
    return id;
}

// NUL-separated fields: names may hold any byte but NUL and "/".
inline std::string encodeJournal(const Journal& j) {
    const std::string fields[] = {kJournalMagic,
                                  std::string(1, j.step == Journal::Step::Commit ? kCommit : kRollback),
                                  j.bricks,
                                  j.header,
                                  encodeIdentity(j.newBricks),
                                  encodeIdentity(j.newHeader),
                                  encodeIdentity(j.oldBricks)};
    std::string text;
    for (const std::string& field : fields) text += field + '\0';
    return text;
}

inline bool isPlainName(const std::string& name) { return !name.empty() && name.find('/') == std::string::npos; }

// The journal in a stem's bytes; nothing when the writer had not reached its
// renames (or the bytes are not a journal).
inline std::optional<Journal> decodeJournal(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
        fields.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    if (fields.size() != 7 || fields[0] != kJournalMagic || fields[1].size() != 1 || !isPlainName(fields[2]) ||
        !isPlainName(fields[3]))
        return std::nullopt;
    const std::optional<FileIdentity> newBricks = decodeIdentity(fields[4]);
    const std::optional<FileIdentity> newHeader = decodeIdentity(fields[5]);
    if (!newBricks || !newHeader) return std::nullopt;
    Journal j;
    j.step = fields[1][0] == kRollback ? Journal::Step::Rollback : Journal::Step::Commit;
    j.bricks = fields[2];
    j.header = fields[3];
    j.newBricks = *newBricks;
    j.newHeader = *newHeader;
    j.oldBricks = decodeIdentity(fields[6]);
    return j;
}

// Writes a journal into its empty stem and syncs it.
inline bool writeJournal(int fd, const Journal& j) {
    const std::string text = encodeJournal(j);
    return ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) && ::fsync(fd) == 0;
}

inline bool markRollback(int fd) { return ::pwrite(fd, &kRollback, 1, kStepOffset) == 1 && ::fsync(fd) == 0; }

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

// A stem whose writer has died, opened and locked so that no other process
// takes it over meanwhile. Empty when its writer lives, when it is no longer
// in the folder (a writer unlinks its stem before it lets go of the lock),
// or when it is not a regular file. owner tells who wrote it.
inline Descriptor claimDeadStem(const Folder& folder, const std::string& stem, uid_t& owner) {
    Descriptor fd(::openat(folder.fd(), stem.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Descriptor();
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0 || now.st_nlink == 0 || identityAt(folder, stem) != identityOf(now))
        return Descriptor();
    owner = now.st_uid;
    return fd;
}

// Renames a journal's file into place when the name still holds that file;
// true when it is in place (or was already).
inline bool moveIfSame(const Folder& folder, const std::string& from, const FileIdentity& file,
                       const std::string& to) {
    if (identityAt(folder, from) != std::optional<FileIdentity>(file)) return true;
    return folder.rename(from, to);
}

// Brings a pair to the end a dead writer's journal names: its new files
// renamed into place (commit) or its previous brick file put back
// (rollback). Only the files the journal recorded are moved.
inline bool settleJournal(const Folder& folder, const std::string& stem, const Journal& j) {
    if (j.step == Journal::Step::Commit) {
        if (!moveIfSame(folder, stem + kNewBricks, j.newBricks, j.bricks) ||
            !moveIfSame(folder, stem + kNewHeader, j.newHeader, j.header))
            return false;
    } else if (j.oldBricks) {
        if (identityAt(folder, stem + kOldBricks) == j.oldBricks) {
            if (!folder.rename(stem + kOldBricks, j.bricks)) return false;
        } else if (identityAt(folder, j.bricks) != j.oldBricks) {
            return false;  // the previous brick file is nowhere to be found
        }
    } else if (identityAt(folder, j.bricks) == std::optional<FileIdentity>(j.newBricks) && !folder.remove(j.bricks)) {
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

// Removes a leftover and adds it to the count of what was removed; one that
// cannot be removed (another user's, in a sticky folder) is not counted.
inline void removeCounted(const Folder& folder, const std::string& name, int& files, std::uint64_t& bytes) {
    if (!folder.exists(name)) return;
    const std::uint64_t size = sizeOf(folder, name);
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return;
    ++files;
    bytes += size;
}

enum class Settled { Nothing, Completed, RolledBack, Failed };

// Settles a dead writer's stem (the caller holds the folder lock). Only a
// journal for the pair named by onlyBricks is settled when that is given;
// the files of a writer that died before its renames are removed when
// tidy is set, and their count and bytes added up.
inline Settled settleStem(const Folder& folder, const std::string& stem, const std::string* onlyBricks, bool tidy,
                          int& files, std::uint64_t& bytes, std::string& pair) {
    uid_t owner = 0;
    const Descriptor fd = claimDeadStem(folder, stem, owner);
    if (!fd) return Settled::Nothing;
    const std::optional<Journal> journal = decodeJournal(readSmallFile(fd.get()));
    // Another user's journal (a shared folder such as /tmp) is never acted on:
    // it could name any pair. One that names this pair leaves it unsettled,
    // so the pair is not read as good.
    if (journal && owner != ::geteuid()) {
        if (tidy || (onlyBricks && *onlyBricks != journal->bricks)) return Settled::Nothing;
        pair = journal->bricks;
        return Settled::Failed;
    }
    if (!journal) {
        if (!tidy) return Settled::Nothing;
        for (const char* artefact : kArtefacts) removeCounted(folder, stem + artefact, files, bytes);
        removeCounted(folder, stem, files, bytes);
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
                brickvis::writeErrorLine("Completed an interrupted replacement of brick file: " + folder.prefix() + pair);
                break;
            case Settled::RolledBack:
                brickvis::writeErrorLine("Rolled back an interrupted replacement of brick file: " + folder.prefix() + pair);
                break;
            case Settled::Failed:
                brickvis::writeErrorLine("Cannot complete an interrupted replacement of brick file: " + folder.prefix() + pair);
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
            if (!stem.empty() && !folder.exists(stem)) removeCounted(folder, name, files, bytes);
        }
    }
    if (files > 0)
        brickvis::writeErrorLine("Removed " + std::to_string(files) + " temporary files (" + std::to_string(bytes) +
                       " bytes) left by interrupted exports in folder: " + folder.name());
    return settled;
}

// ---- a writer's stem ----

// The start of every replacement in a folder: one writer's stem, a new empty
// file named ".brickvis-" and random letters, locked for as long as the
// writer lives so that the files named after it are never taken for a dead
// writer's. The stem is taken under the folder's lock, after what dead
// writers left there has been settled and removed. First, though, every name
// the writer will replace is checked (Folder::whyNotReplaceable): one that
// holds what is not ours to replace is refused, and nothing in the folder
// changes. The stem and its files go with the object.
class WriterStem {
public:
    explicit WriterStem(const Folder& folder) : folder_(folder) {}
    ~WriterStem() {
        if (!name_.empty()) removeStemFiles(folder_, name_);
    }
    WriterStem(const WriterStem&) = delete;
    WriterStem& operator=(const WriterStem&) = delete;

    enum class Start { Taken, Refused, CannotCreate };

    // targets are names in the folder. After Refused, refusedTarget and
    // refusal tell which and why; CannotCreate when the folder cannot be
    // written.
    Start take(const std::vector<std::string>& targets) {
        if (!folder_.isOpen()) return Start::CannotCreate;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            refusal_ = folder_.whyNotReplaceable(targets[i]);
            refusedTarget_ = i;
            if (!refusal_.empty()) return Start::Refused;
        }
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        std::string name;
        Descriptor fd = folder_.createUnique(kStemPrefix, 12, O_RDWR, 0600, name);
        if (!fd) return Start::CannotCreate;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            folder_.remove(name);
            return Start::CannotCreate;
        }
        name_ = name;
        fd_ = std::move(fd);
        return Start::Taken;
    }

    std::size_t refusedTarget() const { return refusedTarget_; }
    const std::string& refusal() const { return refusal_; }

    bool isTaken() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    int fd() const { return fd_.get(); }
    // The name of the stem's file with this artefact suffix.
    std::string file(const char* artefact) const { return name_ + artefact; }

    // Creates the stem's file that is to replace target, never through a
    // link: it gets the permissions of the regular file it replaces, or
    // those the umask gives, like any new file. Nothing when that fails.
    Descriptor createFile(const char* artefact, const std::string& target) const {
        Descriptor fd(::openat(folder_.fd(), file(artefact).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd || !folder_.keepPermissionsOf(target, fd.get())) return Descriptor();
        return fd;
    }

    // Leaves the stem and its files for the next import or export to settle.
    void keep() { name_.clear(); }

private:
    const Folder& folder_;
    std::string name_;
    Descriptor fd_;
    std::size_t refusedTarget_ = 0;
    std::string refusal_;
};

// ---- reading a pair ----

// Holds the folder lock while an importer opens a pair, after completing an
// interrupted replacement of that pair. A folder that cannot be opened has
// no replacement to complete.
class PairReading {
public:
    explicit PairReading(const std::string& brickFile)
        : folder_(brickFile), lock_(folder_), settled_(true) {
        if (folder_.isOpen()) {
            const std::string name = nameInFolder(brickFile);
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

// One new file of the pair, written through the descriptor that created it
// and the buffer it is given.
class NewFile {
public:
    NewFile(Descriptor fd, char* buffer, std::size_t size)
        : fd_(std::move(fd)), buffer_(fd_.get(), buffer, size), stream(&buffer_) {}

    // Writes pieces straight to the file, after what the stream holds; a
    // failure makes finish fail.
    void write(iovec* pieces, std::size_t count) {
        stream.flush();
        if (!piecesFailed_ && !writeAllPieces(fd_.get(), pieces, count)) piecesFailed_ = true;
    }

    // Writes what is buffered, syncs and closes; true when all reached the disk.
    bool finish() {
        stream.flush();
        const bool written = bool(stream) && !piecesFailed_ && ::fsync(fd_.get()) == 0;
        return fd_.close() && written;
    }

private:
    Descriptor fd_;
    DescriptorOutput buffer_;
    bool piecesFailed_ = false;

public:
    std::ostream stream;
};

// One export's replacement of a pair: create its stem with begin, write the
// two new files, then replace. Whatever is left of it when it goes (after a
// failure) is removed.
class PairReplacement {
public:
    PairReplacement(const std::string& brickFile, const std::string& headerFile)
        : folder_(brickFile), bricks_(nameInFolder(brickFile)), header_(nameInFolder(headerFile)) {}
    // The new files are closed before the stem removes them.
    ~PairReplacement() {
        bricksFile_.reset();
        headerFile_.reset();
    }
    PairReplacement(const PairReplacement&) = delete;
    PairReplacement& operator=(const PairReplacement&) = delete;

    // Takes a stem in the pair's folder (WriterStem::take) for both names.
    WriterStem::Start begin() { return stem_.take({bricks_, header_}); }
    // After a refusal: whether the header's name was refused (or the brick
    // file's), and why.
    bool headerRefused() const { return stem_.refusedTarget() == 1; }
    const std::string& refusal() const { return stem_.refusal(); }

    // The new brick file; nothing when it cannot be created.
    NewFile* createBricks() {
        return create(bricks_, kNewBricks, bricksFile_, sharedStreamBuffer(), kStreamBufferBytes);
    }
    NewFile* createHeader() { return create(header_, kNewHeader, headerFile_, headerBuffer_, sizeof headerBuffer_); }

    enum class Outcome { Replaced, BricksNotReplaced, HeaderNotReplaced };

    // Renames both finished files over the pair; on failure the pair is as
    // it was.
    Outcome replace() {
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        Journal journal;
        journal.bricks = bricks_;
        journal.header = header_;
        const std::optional<FileIdentity> newBricks = identityAt(folder_, stem_.file(kNewBricks));
        const std::optional<FileIdentity> newHeader = identityAt(folder_, stem_.file(kNewHeader));
        if (!newBricks || !newHeader || !keepPrevious(bricks_, kOldBricks)) return Outcome::BricksNotReplaced;
        journal.newBricks = *newBricks;
        journal.newHeader = *newHeader;
        journal.oldBricks = identityAt(folder_, stem_.file(kOldBricks));
        if (!writeJournal(stem_.fd(), journal) || !folder_.sync()) return Outcome::BricksNotReplaced;
        if (!folder_.rename(stem_.file(kNewBricks), bricks_)) return Outcome::BricksNotReplaced;
        if (!folder_.rename(stem_.file(kNewHeader), header_)) {
            journal.step = Journal::Step::Rollback;
            if (!markRollback(stem_.fd()) || !settleJournal(folder_, stem_.name(), journal))
                stem_.keep();  // the journal stays for the next import or export to settle
            return Outcome::HeaderNotReplaced;
        }
        folder_.sync();
        return Outcome::Replaced;
    }

private:
    NewFile* create(const std::string& target, const char* artefact, std::unique_ptr<NewFile>& file, char* buffer,
                    std::size_t size) {
        if (!stem_.isTaken()) return nullptr;
        Descriptor fd = stem_.createFile(artefact, target);
        if (!fd) return nullptr;
        file = std::make_unique<NewFile>(std::move(fd), buffer, size);
        return file.get();
    }

    // A second name for the pair's file, so that it can be put back.
    bool keepPrevious(const std::string& name, const char* artefact) const {
        if (!folder_.exists(name)) return true;
        return ::linkat(folder_.fd(), name.c_str(), folder_.fd(), stem_.file(artefact).c_str(), 0) == 0;
    }

    Folder folder_;
    std::string bricks_;
    std::string header_;
    WriterStem stem_{folder_};
    std::unique_ptr<NewFile> bricksFile_;
    std::unique_ptr<NewFile> headerFile_;
    char headerBuffer_[4096];  // a header is a few hundred bytes
};

}  // namespace brickfile
