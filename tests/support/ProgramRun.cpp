/*
 * Runs brickvis as a child process and provides what tests need around such a run: a small input
 * volume, decoding and comparing of pictures, and picking apart of printed text. runBrickvis
 * builds the command before forking and does the redirecting and folder change inside the child,
 * so the test process keeps its own standard input and working folder.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace fs = std::filesystem;

void writeCubeRaw(const fs::path& path) {
    std::vector<char> voxels(16 * 16 * 8, 0);
    // x runs fastest, then y, then z: voxel (2, 2, 2) lies at (2 * 16 + 2) * 16 + 2 = 546 of the
    // 2048 bytes.
    for (int z = 2; z < 6; ++z)
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x) voxels[(z * 16 + y) * 16 + x] = char(255);
    std::ofstream(path, std::ios::binary).write(voxels.data(), std::streamsize(voxels.size()));
}

ProgramRun runBrickvis(const std::vector<std::string>& args, const fs::path& folder,
                       const std::vector<std::string>& environment) {
    const BrickvisCommand command(args, environment);
    const ChildOutcome outcome = runInChild([&] {
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) throw std::runtime_error("cannot open /dev/null");
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder.string());
        command.exec();
    });
    return {outcome.exited ? outcome.exitCode : -1, outcome.out, outcome.err};
}

Picture readPicture(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) throw std::runtime_error("cannot read " + png.string());
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + png.string());
    return picture;
}

// Both pictures must have the same size and at least one pixel. Alpha, every fourth byte, is left
// out.
PictureDifference differenceOf(const Picture& a, const Picture& b) {
    std::vector<int> channels;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) channels.push_back(std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    PictureDifference d;
    for (int c : channels) d.mean += c;
    d.mean /= double(channels.size());
    std::sort(channels.begin(), channels.end());
    // Indexes the sorted differences: 100 x 100 pixels give 30000 channels and index 29700, while
    // 2 x 2 pixels give 12 and index 11, the largest.
    d.percentile99 = channels[channels.size() * 99 / 100];
    d.largest = channels.back();
    return d;
}

NamedLimit namedLimit(const std::string& err, const std::string& prefix) {
    const std::size_t at = err.find(" at most ");
    NamedLimit limit;
    int end = 0;
    // The %n stores how far sscanf got without adding to its count of 2, so the rest can be
    // required to be exactly one newline. With prefix "error: ", the line "error: image at most
    // 640 x 480" yields subject "image", 640 and 480.
    if (err.rfind(prefix, 0) != 0 || at == std::string::npos ||
        std::sscanf(err.c_str() + at, " at most %u x %u%n", &limit.width, &limit.height, &end) != 2 ||
        err.substr(at + std::size_t(end)) != "\n")
        return {};
    limit.subject = err.substr(prefix.size(), at - prefix.size());
    return limit;
}

std::vector<std::string> quietly(std::vector<std::string> args) {
    args.push_back("--quiet");
    return args;
}

std::string linesStarting(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    std::string result;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) result += line + "\n";
    return result;
}
