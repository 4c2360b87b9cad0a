/*
 * Runs brickvis through the shell and returns its exit status and both output streams, which pass
 * through two temporary files in the run's folder. That folder must exist beforehand, because the
 * command enters it first. PNGs are decoded separately into RGBA bytes.
 */
#include "ProgramRun.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& word) {
    std::string q = "'";
    // A single quote closes the quoted word, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

fs::path scratchFolder(const std::string& name) {
    // The process id keeps test processes running at once apart; reusing a name within one process
    // wipes the earlier folder.
    const fs::path folder = fs::temp_directory_path() / ("brickvis-host-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

ProgramRun runBrickvis(const std::vector<std::string>& args, const fs::path& folder) {
    const fs::path out = folder / ".stdout", err = folder / ".stderr";
    std::string command = "cd " + quoted(folder.string()) + " && " + quoted(BRICKVIS_PROGRAM);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    ProgramRun run;
    // A failed cd also gives a nonzero status, the shell's own.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = contents(out);
    run.err = contents(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

Picture readPicture(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) throw std::runtime_error("cannot read " + png.string());
    // Set before PNG_IMAGE_SIZE, which depends on it: 96 x 72 pixels take 27648 bytes.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + png.string());
    return picture;
}
