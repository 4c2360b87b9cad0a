#include "image/Png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "brickfile/PairReplacement.h"

namespace {

// A new file beside the picture, written through the descriptor that created
// it and renamed over the picture once complete and synced, so that a failed
// write leaves the previous picture as it was. Removed again unless renamed.
class PictureReplacement {
public:
    explicit PictureReplacement(const std::string& path)
        : path_(path), folder_(path), target_(path.substr(path.find_last_of('/') + 1)) {
        if (!folder_.isOpen()) fail(errno);
        if (target_.empty() || folder_.isFolder(target_)) fail(EISDIR);
        // No destructor runs for an object whose constructor throws.
        try {
            create();
        } catch (...) {
            discard();
            throw;
        }
    }
    ~PictureReplacement() { discard(); }
    PictureReplacement(const PictureReplacement&) = delete;
    PictureReplacement& operator=(const PictureReplacement&) = delete;

    std::FILE* file() const { return file_; }

    // Writes out what is buffered, syncs, then replaces the picture.
    void commit() {
        if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) fail(errno);
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) fail(errno);
        if (!folder_.rename(temporary_, target_)) fail(errno);
        temporary_.clear();
        // The picture is replaced already; a folder that cannot be synced changes nothing of that.
        folder_.sync();
    }

    [[noreturn]] void fail(int error) const { fail(std::strerror(error)); }
    [[noreturn]] void fail(const std::string& reason) const {
        throw std::runtime_error("cannot write " + path_ + ": " + reason);
    }

private:
    void discard() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!temporary_.empty()) folder_.remove(temporary_);
        temporary_.clear();
    }

    // A hidden name after the picture's (shortened so that it stays a valid
    // name) and random letters; the umask sets the permissions of the new
    // file, unless it replaces a regular file, whose permissions it keeps.
    void create() {
        std::string name;
        brickfile::Descriptor fd = folder_.createUnique("." + target_.substr(0, 200) + ".", 8, O_WRONLY, 0666, name);
        if (!fd) fail(errno);
        temporary_ = name;
        if (!folder_.keepPermissionsOf(target_, fd.get())) fail(errno);
        file_ = ::fdopen(fd.get(), "wb");
        if (!file_) fail(errno);
        fd.release();
    }

    std::string path_;
    brickfile::Folder folder_;
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

}  // namespace

void writePng(const std::string& path, std::uint32_t width, std::uint32_t height, const unsigned char* rgba) {
    PictureReplacement replacement(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_stdio(&image, replacement.file(), 0, rgba, 0, nullptr))
        replacement.fail(std::ferror(replacement.file()) ? std::strerror(errno) : image.message);
    replacement.commit();
}
