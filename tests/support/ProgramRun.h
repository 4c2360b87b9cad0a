#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What one run of the brickvis program gave.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the build's brickvis program with the arguments (each passed as one
// word) in folder, with the environment's "NAME=value" settings added to the
// test's own (BrickvisCommand), reading nothing from its standard input.
ProgramRun runBrickvis(const std::vector<std::string>& args, const std::filesystem::path& folder,
                       const std::vector<std::string>& environment = {});

// The arguments with --quiet: the run's standard error then holds only its
// warnings and the line of its failure, none of the plug-ins' lines.
std::vector<std::string> quietly(std::vector<std::string> args);

// The lines of out that start with prefix, each ended by a newline.
std::string linesStarting(const std::string& out, const std::string& prefix);

// 16 x 16 x 8 u8 voxels: a bright 4^3 cube at 2..5 on each axis, all in brick (0, 0, 0).
void writeCubeRaw(const std::filesystem::path& path);

// An 8-bit RGBA picture read from a PNG, rows from the top down.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgba;

    const unsigned char* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

Picture readPicture(const std::filesystem::path& png);

// How far two pictures of one size lie apart over their colour channels.
struct PictureDifference {
    double mean = 0.0;
    int percentile99 = 0;
    int largest = 0;
};

PictureDifference differenceOf(const Picture& a, const Picture& b);

// The limit a refusal line "PREFIX<subject> at most W x H" names, as the
// size checks of OpenGL contexts write them; empty and zero when err is not
// such a line.
struct NamedLimit {
    std::string subject;
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const NamedLimit& o) const {
        return subject == o.subject && width == o.width && height == o.height;
    }
};

NamedLimit namedLimit(const std::string& err, const std::string& prefix);
