#pragma once

#include <cstdint>
#include <string>

#include "movie/MovieOutput.h"

// The one function the movie encoder module exports: a new MovieEncoder
// (movie/MovieEncoder.h) for the caller to own; throws what it throws. The
// module and brickvis share one C++ runtime, so its exceptions and objects
// cross between them.
using OpenMovieEncoderFunction = MovieOutput* (*)(const std::string& path, MovieFormat format, std::uint32_t width,
                                                  std::uint32_t height, int fps);

// The module's file name and the function's symbol.
constexpr const char* kMovieEncoderModule = "libbrickvis-movie-encoder.so";
constexpr const char* kOpenMovieEncoderSymbol = "brickvis_open_movie_encoder";
