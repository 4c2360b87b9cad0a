#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "movie/MovieOutput.h"

// Frames of one size encoded into a movie file through libavcodec and
// libavformat, written all or nothing: into a new file beside the movie
// that replaces it only once finish has written the last frame (see
// PictureReplacement); a movie not finished leaves nothing. An MP4's frames
// are 4:2:0 (an even width and height); a GIF's colours are the nearest of a
// fixed palette of 216 colours and 40 greys.
class MovieEncoder : public MovieOutput {
public:
    MovieEncoder(const std::string& path, MovieFormat format, std::uint32_t width, std::uint32_t height, int fps);
    ~MovieEncoder();
    MovieEncoder(const MovieEncoder&) = delete;
    MovieEncoder& operator=(const MovieEncoder&) = delete;

    void addFrame(const unsigned char* rgba) override;
    // Encodes what the encoder holds back, ends the file and puts it in place.
    void finish() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};
