#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What a movie file holds: H.264 in MP4, or an animated GIF (looping).
enum class MovieFormat { Mp4, Gif };

// Where a movie's frames go, all or nothing: nothing is in place until
// finish returns, and an output dropped before that leaves nothing.
class MovieOutput {
public:
    virtual ~MovieOutput() = default;
    // One frame of RGBA rows from the top down, of the output's size.
    virtual void addFrame(const unsigned char* rgba) = 0;
    virtual void finish() = 0;
};

// The movie format a file name asks for by its ending (.mp4, .gif, letter
// case ignored); false for any other name, which names a folder of frames.
bool movieFormatOf(const std::string& path, MovieFormat& format);

// The output a name asks for: a movie file (MovieEncoder) or a new folder of
// PNG frames, frame-0001.png on (FrameFolder). Throws std::runtime_error
// naming path when it cannot be written.
std::unique_ptr<MovieOutput> openMovieOutput(const std::string& path, std::uint32_t width, std::uint32_t height,
                                             int fps);

// The frames as PNGs in a new folder: written into a hidden folder beside it
// (".NAME-frames-" and random letters), renamed to its name by finish. A
// name that holds anything already is refused before a frame is drawn.
class FrameFolder : public MovieOutput {
public:
    FrameFolder(const std::string& path, std::uint32_t width, std::uint32_t height);
    ~FrameFolder() override;

    void addFrame(const unsigned char* rgba) override;
    void finish() override;

    // The name of the n-th frame (from 1) in the folder.
    static std::string frameName(std::size_t n);

private:
    std::string path_;
    std::string partial_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::size_t frames_ = 0;
};
