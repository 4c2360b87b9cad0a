#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What one run of the brickvis program gave.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs brickvis with the arguments (each passed as one word) in folder.
ProgramRun runBrickvis(const std::vector<std::string>& args, const std::filesystem::path& folder);

// A fresh, empty folder for one test.
std::filesystem::path scratchFolder(const std::string& name);

// An 8-bit RGBA picture read from a PNG, rows from the top down.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgba;

    const unsigned char* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

Picture readPicture(const std::filesystem::path& png);
