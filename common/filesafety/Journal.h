#pragma once

// What a replacement leaves in its folder and how what a dead writer left
// is settled (the protocol is told in Replacement.h): the names of a
// writer's stem and its files, the journal a replacement of two files
// writes before its first rename, and the completion, undoing and removal
// of what writers that died left behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "filesafety/Descriptor.h"
#include "filesafety/Folder.h"
#include "xml/ErrorLine.h"

namespace filesafety {

// A writer's stem is ".brickvis-" and random letters; its files are the stem
// and one of these suffixes. A pair of files replaced together has a first
// file and a second; the suffixes name them as the brick file pair does (its
// brick file first, its header second), which was the first pair replaced
// this way, so that what earlier writers left is still recognised.
constexpr char kStemPrefix[] = ".brickvis-";
constexpr char kNewFirst[] = ".bricks";
constexpr char kNewSecond[] = ".header";
constexpr char kOldFirst[] = ".old-bricks";
constexpr char kNewFile[] = ".new";  // the new file of a writer that replaces one file
const char* const kArtefacts[] = {kNewFirst, kNewSecond, kOldFirst, kNewFile};

// ---- the journal ----

// What a replacement of a pair of files records before its first rename.
struct Journal {
    enum class Step { Commit, Rollback };
    Step step = Step::Commit;
    std::string first;  // the pair's names in the folder
    std::string second;
    FileIdentity newFirst;            // stem.bricks and stem.header
    FileIdentity newSecond;
    std::optional<FileIdentity> oldFirst;  // stem.old-bricks, when the pair had a first file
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
                                  j.first,
                                  j.second,
                                  encodeIdentity(j.newFirst),
                                  encodeIdentity(j.newSecond),
                                  encodeIdentity(j.oldFirst)};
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
    const std::optional<FileIdentity> newFirst = decodeIdentity(fields[4]);
    const std::optional<FileIdentity> newSecond = decodeIdentity(fields[5]);
    if (!newFirst || !newSecond) return std::nullopt;
    Journal j;
    j.step = fields[1][0] == kRollback ? Journal::Step::Rollback : Journal::Step::Commit;
    j.first = fields[2];
    j.second = fields[3];
    j.newFirst = *newFirst;
    j.newSecond = *newSecond;
    j.oldFirst = decodeIdentity(fields[6]);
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
// renamed into place (commit) or its previous first file put back
// (rollback). Only the files the journal recorded are moved.
inline bool settleJournal(const Folder& folder, const std::string& stem, const Journal& j) {
    if (j.step == Journal::Step::Commit) {
        if (!moveIfSame(folder, stem + kNewFirst, j.newFirst, j.first) ||
            !moveIfSame(folder, stem + kNewSecond, j.newSecond, j.second))
            return false;
    } else if (j.oldFirst) {
        if (identityAt(folder, stem + kOldFirst) == j.oldFirst) {
            if (!folder.rename(stem + kOldFirst, j.first)) return false;
        } else if (identityAt(folder, j.first) != j.oldFirst) {
            return false;  // the previous first file is nowhere to be found
        }
    } else if (identityAt(folder, j.first) == std::optional<FileIdentity>(j.newFirst) && !folder.remove(j.first)) {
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
// journal for the pair whose first file is named onlyFirst is settled when
// that is given; the files of a writer that died before its renames are
// removed when tidy is set, and their count and bytes added up.
inline Settled settleStem(const Folder& folder, const std::string& stem, const std::string* onlyFirst, bool tidy,
                          int& files, std::uint64_t& bytes, std::string& pair) {
    uid_t owner = 0;
    const Descriptor fd = claimDeadStem(folder, stem, owner);
    if (!fd) return Settled::Nothing;
    const std::optional<Journal> journal = decodeJournal(readSmallFile(fd.get()));
    // Another user's journal (a shared folder such as /tmp) is never acted on:
    // it could name any pair. One that names this pair leaves it unsettled,
    // so the pair is not read as good.
    if (journal && owner != ::geteuid()) {
        if (tidy || (onlyFirst && *onlyFirst != journal->first)) return Settled::Nothing;
        pair = journal->first;
        return Settled::Failed;
    }
    if (!journal) {
        if (!tidy) return Settled::Nothing;
        for (const char* artefact : kArtefacts) removeCounted(folder, stem + artefact, files, bytes);
        removeCounted(folder, stem, files, bytes);
        return Settled::Nothing;
    }
    if (onlyFirst && *onlyFirst != journal->first) return Settled::Nothing;
    pair = journal->first;
    if (!settleJournal(folder, stem, *journal)) return Settled::Failed;
    removeStemFiles(folder, stem);
    return journal->step == Journal::Step::Commit ? Settled::Completed : Settled::RolledBack;
}

// Settles what dead writers left in the folder, under its lock, and says so
// in one line each. With onlyFirst only that pair's replacement is settled;
// otherwise every journal is, and the files of writers that died before
// their renames are removed. False when a replacement could not be settled.
inline bool settleFolder(const Folder& folder, const std::string* onlyFirst) {
    const bool tidy = onlyFirst == nullptr;
    int files = 0;
    std::uint64_t bytes = 0;
    bool settled = true;
    const std::vector<std::string> names = folder.names();
    // The lines name the pair by its first file: every pair replaced so far
    // is a brick file pair, whose first file is its brick file.
    for (const std::string& name : names) {
        std::string pair;
        if (!isStem(name)) continue;
        switch (settleStem(folder, name, onlyFirst, tidy, files, bytes, pair)) {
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

}  // namespace filesafety
