/*
 * Chooses where a movie's frames go by the ending of its name, and implements the folder of PNGs.
 * A name ending in .mp4 or .gif leads to the encoder module, loaded with dlopen at first need;
 * other names give a FrameFolder. That one writes numbered PNGs into a temporary folder, which
 * finish renames to the requested name and the destructor removes if finish did not succeed.
 */
#include "movie/MovieOutput.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "image/Png.h"
#include "movie/EncoderModule.h"
#include "voxels/CompanionFiles.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannotWrite(const std::string& path, const std::string& reason) {
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

// ending has to be in lower case, since only text's letters are lowered.
bool endsWithIgnoringCase(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           std::equal(ending.rbegin(), ending.rend(), text.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// A new folder beside path, named after it, that no other writer has.
std::string makePartialFolder(const std::string& path) {
    // A trailing slash leaves an empty file name, so "out/shots/" is cut to "out/shots" and the
    // partial folder goes into "out".
    fs::path target = fs::path(path);
    while (!target.empty() && target.filename().empty()) target = target.parent_path();
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = (parent / ("." + target.filename().string() + "-frames-XXXXXX")).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) cannotWrite(path, std::strerror(errno));
    return buffer.data();
}

}  // namespace

bool movieFormatOf(const std::string& path, MovieFormat& format) {
    if (endsWithIgnoringCase(path, ".mp4"))
        format = MovieFormat::Mp4;
    else if (endsWithIgnoringCase(path, ".gif"))
        format = MovieFormat::Gif;
    else
        return false;
    return true;
}

// The encoder module's factory, loaded once and kept for the process.
OpenMovieEncoderFunction movieEncoderFactory(const std::string& path) {
    // A failed load is kept as null too, so later calls fail without trying again. The module is
    // not unloaded, as the encoders' code lives in it.
    static void* const module = [] {
        const std::string file = findCompanionFile(kMovieEncoderModule, CompanionKind::Module);
        return file.empty() ? nullptr : ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    void* const factory = module ? ::dlsym(module, kOpenMovieEncoderSymbol) : nullptr;
    if (!factory)
        cannotWrite(path, std::string("the movie encoder (") + kMovieEncoderModule + ") is not installed or cannot be loaded");
    return reinterpret_cast<OpenMovieEncoderFunction>(factory);
}

std::unique_ptr<MovieOutput> openMovieOutput(const std::string& path, std::uint32_t width, std::uint32_t height,
                                             int fps) {
    MovieFormat format;
    if (movieFormatOf(path, format))
        return std::unique_ptr<MovieOutput>(movieEncoderFactory(path)(path, format, width, height, fps));
    return std::make_unique<FrameFolder>(path, width, height);
}

FrameFolder::FrameFolder(const std::string& path, std::uint32_t width, std::uint32_t height)
    : path_(path), width_(width), height_(height) {
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link counts as existing too.
    if (::lstat(path.c_str(), &status) == 0) cannotWrite(path, "it exists; the frames go into a new folder");
    if (errno != ENOENT) cannotWrite(path, std::strerror(errno));
    partial_ = makePartialFolder(path);
}

FrameFolder::~FrameFolder() {
    if (partial_.empty()) return;
    std::error_code ignored;
    fs::remove_all(partial_, ignored);
}

std::string FrameFolder::frameName(std::size_t n) {
    char name[32];
    // Frame 7 is frame-0007.png; past 9999 the number just grows, and even 20 digits fit in the 32
    // bytes.
    std::snprintf(name, sizeof name, "frame-%04zu.png", n);
    return name;
}

void FrameFolder::addFrame(const unsigned char* rgba) {
    writePng((fs::path(partial_) / frameName(++frames_)).string(), width_, height_, rgba);
}

void FrameFolder::finish() {
    // A name taken meanwhile is not replaced: renaming onto a folder that holds anything fails.
    if (::rename(partial_.c_str(), path_.c_str()) != 0) cannotWrite(path_, std::strerror(errno));
    // An empty name tells the destructor there is nothing to remove; when the rename fails the
    // name stays, and the destructor removes the partial folder.
    partial_.clear();
}
