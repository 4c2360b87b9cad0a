#include "image/Png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "filesafety/Replacement.h"

namespace {

// A new file beside the picture, written through the descriptor that created
// it and renamed over the picture once complete and synced, so that a failed
// write leaves the previous picture as it was. It is a writer's stem's file
// (filesafety::WriterStem), as an export's files are: a name that holds what
// is not ours to replace is refused before anything is written, and what a
// writer that died (killed while it wrote) left behind is removed by the next
// picture or export written into that folder. Removed again unless renamed.
class PictureReplacement {
public:
    explicit PictureReplacement(const std::string& path)
        : path_(path), folder_(path), target_(filesafety::nameInFolder(path)) {
        if (!folder_.isOpen()) fail(errno);
        if (target_.empty()) fail(EISDIR);
        switch (stem_.take({target_})) {
            case filesafety::WriterStem::Start::Refused:
                fail(stem_.refusal());
            case filesafety::WriterStem::Start::CannotCreate:
                fail(stem_.failure());
            case filesafety::WriterStem::Start::Taken:
                break;
        }
        // The permissions of a regular file it replaces, or those the umask gives.
        filesafety::Descriptor fd = stem_.createFile(filesafety::kNewFile, target_);
        if (!fd) fail(errno);
        file_.reset(::fdopen(fd.get(), "wb"));
        if (!file_) fail(errno);
        fd.release();
    }

    std::FILE* file() const { return file_.get(); }

    // Writes out what is buffered, syncs, then replaces the picture.
    void commit() {
        if (std::fflush(file()) != 0 || ::fsync(::fileno(file())) != 0) fail(errno);
        if (std::fclose(file_.release()) != 0) fail(errno);
        if (!folder_.rename(stem_.file(filesafety::kNewFile), target_)) fail(errno);
        // The picture is replaced already; a folder that cannot be synced changes nothing of that.
        folder_.sync();
    }

    [[noreturn]] void fail(int error) const { fail(std::strerror(error)); }
    [[noreturn]] void fail(const std::string& reason) const {
        throw std::runtime_error("cannot write " + path_ + ": " + reason);
    }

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

}  // namespace

void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* pixels,
              PixelFormat format) {
    PictureReplacement replacement(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format == PixelFormat::Rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    if (!png_image_write_to_stdio(&image, replacement.file(), 0, pixels, 0, nullptr))
        replacement.fail(std::ferror(replacement.file()) ? std::strerror(errno) : image.message);
    replacement.commit();
}
