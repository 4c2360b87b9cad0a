#pragma once

// Replacing files all or nothing, even across a crash: one file (a
// picture) or a pair of files that belong together (a brick file and its
// header), whose first file is renamed first.
//
// A writer writes its new files under temporary names beside the files they
// replace and syncs them before any name changes. Each writer owns a journal
// file, its stem (".brickvis-" and random letters), and holds an advisory
// lock on it for as long as it runs, so a stem nobody holds belongs to a
// writer that died. Its other files are named after the stem (Journal.h):
// stem.new, the new file of a single file; for a pair, stem.bricks and
// stem.header (the new first and second files) and stem.old-bricks (a hard
// link that keeps the previous first file reachable until the new second
// file is in place).
//
// Before a pair's first rename the journal records the pair's names and
// which files it will move ("commit"); from then on whoever next reads or
// replaces that pair completes the replacement. When the second file cannot
// be renamed after the first was, the journal says "rollback" and the
// previous first file is put back. The renames, every recovery and a
// reader's opening of a pair run under an advisory lock on the folder, so
// two writers never interleave and a reader never sees half of a
// replacement. The lock covers only these short steps, never the writing of
// the files. A single file needs no journal: its one rename is all or
// nothing.
//
// Names are resolved against the open folder and never through a symbolic
// link: a link at a name that is replaced is replaced itself, its target
// untouched. Only a regular file, nothing, or a link to a regular file or
// to nothing is replaced at all (Folder::whyNotReplaceable). What a writer
// that died leaves is settled and removed by the next writer into that
// folder (WriterStem), and a pair's interrupted replacement by its next
// reader too (PairReading).

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filesafety/Descriptor.h"
#include "filesafety/FileNames.h"
#include "filesafety/Folder.h"
#include "filesafety/Journal.h"

namespace filesafety {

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
    // written or a name cannot be used in it, and failure tells why.
    Start take(const std::vector<std::string>& targets) {
        if (!folder_.isOpen()) return cannotCreate(folder_.openError());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (const int error = folder_.nameError(targets[i])) return cannotCreate(error);
            refusal_ = folder_.whyNotReplaceable(targets[i]);
            refusedTarget_ = i;
            if (!refusal_.empty()) return Start::Refused;
        }
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        std::string name;
        Descriptor fd = folder_.createUnique(kStemPrefix, 12, O_RDWR, 0600, name);
        if (!fd) return cannotCreate(errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            folder_.remove(name);
            return cannotCreate(error);
        }
        name_ = name;
        fd_ = std::move(fd);
        return Start::Taken;
    }

    // The system's reason after CannotCreate ("No such file or directory",
    // "Permission denied", ...), or "" when it gave none.
    std::string failure() const { return error_ == 0 ? std::string() : std::strerror(error_); }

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

    // Leaves the stem and its files for the next reader or writer to settle.
    void keep() { name_.clear(); }

private:
    Start cannotCreate(int error) {
        error_ = error;
        return Start::CannotCreate;
    }

    const Folder& folder_;
    std::string name_;
    Descriptor fd_;
    std::size_t refusedTarget_ = 0;
    std::string refusal_;
    int error_ = 0;  // why the stem could not be created
};

// ---- reading a pair ----

// Holds the folder lock while a reader opens a pair, after completing an
// interrupted replacement of that pair. A folder that cannot be opened has
// no replacement to complete.
class PairReading {
public:
    // first: the path of the pair's first file.
    explicit PairReading(const std::string& first) : folder_(first), lock_(folder_), settled_(true) {
        if (folder_.isOpen()) {
            const std::string name = nameInFolder(first);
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

// ---- replacing a pair ----

// One writer's replacement of a pair of files: create its stem with begin,
// write the two new files, then replace. Whatever is left of it when it
// goes (after a failure) is removed.
class PairReplacement {
public:
    // first and second: the paths of the pair's files, in one folder.
    PairReplacement(const std::string& first, const std::string& second)
        : folder_(first), first_(nameInFolder(first)), second_(nameInFolder(second)) {}
    // The new files are closed before the stem removes them.
    ~PairReplacement() {
        firstFile_.reset();
        secondFile_.reset();
    }
    PairReplacement(const PairReplacement&) = delete;
    PairReplacement& operator=(const PairReplacement&) = delete;

    // Takes a stem in the pair's folder (WriterStem::take) for both names.
    WriterStem::Start begin() { return stem_.take({first_, second_}); }
    // After a refusal: whether the second file's name was refused (or the
    // first's), and why.
    bool secondRefused() const { return stem_.refusedTarget() == 1; }
    const std::string& refusal() const { return stem_.refusal(); }
    // The system's reason after CannotCreate or a file that could not be
    // created, or "".
    std::string failure() const {
        return createError_ != 0 ? std::strerror(createError_) : stem_.failure();
    }

    // The new first file, written through the buffer given (which outlives
    // it); nothing when it cannot be created.
    NewFile* createFirst(char* buffer, std::size_t size) {
        return create(first_, kNewFirst, firstFile_, buffer, size);
    }
    NewFile* createSecond(char* buffer, std::size_t size) {
        return create(second_, kNewSecond, secondFile_, buffer, size);
    }

    enum class Outcome { Replaced, FirstNotReplaced, SecondNotReplaced };

    // Renames both finished files over the pair; on failure the pair is as
    // it was.
    Outcome replace() {
        const FolderLock lock(folder_);
        settleFolder(folder_, nullptr);
        Journal journal;
        journal.first = first_;
        journal.second = second_;
        const std::optional<FileIdentity> newFirst = identityAt(folder_, stem_.file(kNewFirst));
        const std::optional<FileIdentity> newSecond = identityAt(folder_, stem_.file(kNewSecond));
        if (!newFirst || !newSecond || !keepPrevious(first_, kOldFirst)) return Outcome::FirstNotReplaced;
        journal.newFirst = *newFirst;
        journal.newSecond = *newSecond;
        journal.oldFirst = identityAt(folder_, stem_.file(kOldFirst));
        if (!writeJournal(stem_.fd(), journal) || !folder_.sync()) return Outcome::FirstNotReplaced;
        if (!folder_.rename(stem_.file(kNewFirst), first_)) return Outcome::FirstNotReplaced;
        if (!folder_.rename(stem_.file(kNewSecond), second_)) {
            journal.step = Journal::Step::Rollback;
            if (!markRollback(stem_.fd()) || !settleJournal(folder_, stem_.name(), journal))
                stem_.keep();  // the journal stays for the next reader or writer to settle
            return Outcome::SecondNotReplaced;
        }
        folder_.sync();
        return Outcome::Replaced;
    }

private:
    NewFile* create(const std::string& target, const char* artefact, std::unique_ptr<NewFile>& file, char* buffer,
                    std::size_t size) {
        if (!stem_.isTaken()) return nullptr;
        Descriptor fd = stem_.createFile(artefact, target);
        if (!fd) {
            createError_ = errno;
            return nullptr;
        }
        file = std::make_unique<NewFile>(std::move(fd), buffer, size);
        return file.get();
    }

    // A second name for the pair's file, so that it can be put back.
    bool keepPrevious(const std::string& name, const char* artefact) const {
        if (!folder_.exists(name)) return true;
        return ::linkat(folder_.fd(), name.c_str(), folder_.fd(), stem_.file(artefact).c_str(), 0) == 0;
    }

    Folder folder_;
    std::string first_;
    std::string second_;
    WriterStem stem_{folder_};
    std::unique_ptr<NewFile> firstFile_;
    std::unique_ptr<NewFile> secondFile_;
    int createError_ = 0;  // why a new file could not be created
};

}  // namespace filesafety
