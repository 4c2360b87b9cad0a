#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "filesafety/Replacement.h"

// A new file beside a picture or movie, written through the descriptor that
// created it and renamed over the output once complete and synced, so that
// a failed write leaves the previous output as it was. It is a writer's
// stem's file (filesafety::WriterStem), as an export's files are: a name that
// holds what is not ours to replace is refused before anything is written,
// and what a writer that died (killed while it wrote) left behind is removed
// by the next picture or export written into that folder. Removed again
// unless renamed.
class PictureReplacement {
public:
    explicit PictureReplacement(const std::string& path);

    std::FILE* file() const { return file_.get(); }

    // Writes out what is buffered, syncs, then replaces the output.
    void commit();

    [[noreturn]] void fail(int error) const;
    [[noreturn]] void fail(const std::string& reason) const;

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::string path_;
    filesafety::Folder folder_;
    std::string target_;
    // Declared after the folder, which it names files in, and before the
    // file, which is closed before the stem removes it.
    filesafety::WriterStem stem_{folder_};
    std::unique_ptr<std::FILE, Closer> file_;
};
