// The movie encoder as a module of its own: brickvis loads it (and
// libavcodec with everything it needs) only when it writes an MP4 or a GIF,
// so that no other command pays for loading them.
#include "movie/EncoderModule.h"

#include "movie/MovieEncoder.h"

extern "C" __attribute__((visibility("default"))) MovieOutput* brickvis_open_movie_encoder(
    const std::string& path, MovieFormat format, std::uint32_t width, std::uint32_t height, int fps) {
    return new MovieEncoder(path, format, width, height, fps);
}
