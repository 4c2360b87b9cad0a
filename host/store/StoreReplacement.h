#pragma once

// A store written beside its name and swapped into place all or nothing,
// even across a crash or a kill.
//
// The new store is written into a folder stem.zarr-new beside the target
// (stem is ".brickvis-" and random letters), which its writer keeps open and
// locked (an advisory lock) for as long as it lives: such a folder that
// nobody holds belongs to a writer that died. Once it is complete and synced
// (its files at once by a flush of their file system, then its folders),
// the swap runs under the lock of the parent folder, as the pair exports'
// renames do: a journal stem.zarr-journal naming the target is written and
// synced; the store already at the name (a folder holding a Zarr store, an
// empty folder, or a symbolic link, whose target is never touched) is renamed
// to stem.zarr-old; the new folder is renamed to the name; the old one is
// removed, then the journal.
//
// A crash before the journal leaves the old store under the name and a new
// folder nobody holds: the next writer into that folder removes it. A crash
// after the journal is written leaves a complete new store: the next writer
// into that folder completes the swap (renames the old store away when it is
// still under the name, puts the new one in place, removes the old one and
// the journal) and says so in one line. Either way the name holds the old
// store or the new one whole, and only while the swap's renames run (a few
// system calls, under the folder lock) is it briefly free.

#include <functional>
#include <string>

#include "filesafety/Descriptor.h"

namespace store {

class StoreReplacement {
public:
    // Settles what dead writers left beside target (notice gets one line
    // each), then creates the new folder. Throws StoreError when target is
    // something a store may not replace (a regular file, a folder that holds
    // no Zarr store) or the folder cannot be made.
    StoreReplacement(const std::string& target, const std::function<void(const std::string&)>& notice);
    // Removes the new folder unless it was swapped into place.
    ~StoreReplacement();
    StoreReplacement(const StoreReplacement&) = delete;
    StoreReplacement& operator=(const StoreReplacement&) = delete;

    // Where the new store is written.
    const std::string& folder() const { return folder_; }

    // Makes the new store durable, its files by one flush of their file
    // system and then each of its folders, and swaps it into place; files
    // written into it by other processes must have been flushed by them.
    // Throws StoreError when the swap cannot be made; the name then holds
    // what it held before.
    void commit();

private:
    std::string target_;
    std::string parent_;
    std::string name_;
    std::string stem_;
    std::string folder_;
    filesafety::Descriptor held_;  // the new folder, open and locked
    bool committed_ = false;
};

// Completes the swaps that dead writers in target's folder had journaled and
// removes the new folders of those that died before; one line each to notice.
void settleStoreReplacements(const std::string& target, const std::function<void(const std::string&)>& notice);

}  // namespace store
