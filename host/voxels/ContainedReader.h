#pragma once

// Readers of libraries that brickvis cannot check all the way (libtiff,
// GDCM, VTK's XML reader) run in a child process: what a damaged or hostile
// file makes of them there (a crash, a hang, memory taken without end) ends
// the child, never brickvis. The child is a program of its own (a reader
// program, brickvis-reader for the volume formats), started afresh with
// fork and exec: a fork alone would copy the caller's locks, which another
// thread of the caller (a threaded Python program) may hold, and the child
// could wait for them for ever. It opens the reader its arguments name,
// sends its description back and then, for each run asked of it, the voxels
// over a pipe, into the caller's memory. It may allocate only so much, use only so
// much processor time, write no file, and must answer within a time; any of
// those ending it becomes one error line in the parent ("cannot read PATH:
// the TIFF reader crashed on it (Segmentation fault)").

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voxels/VolumeReader.h"

struct ReaderLimits {
    // Memory the child may take beyond what it starts with, before its
    // reader is open; once open, what its description needs is added.
    std::uint64_t openingBytes = std::uint64_t(512) << 20;
    // Processor time for the child's whole life.
    unsigned processorSeconds = 600;
    // How long the parent waits for any answer before it ends the child.
    unsigned answerSeconds = 120;
};

// The memory a reader of the description holds at most while it reads:
// a page or layer at a time, or the whole file for one read whole.
std::uint64_t readerBytes(const VolumeDescription& description);

// A reader program and the arguments that tell it which reader to open.
struct ReaderProgram {
    std::string path;
    std::vector<std::string> arguments;
};

// Where brickvis-reader lies: beside the program or library that holds this
// code, in a folder above it (a build folder), or in the bin folder of a
// prefix above it (an installed Python module); "" when there is none.
const std::string& volumeReaderProgram();

// Opens the reader that program opens, in a child process under the
// limits; path is the file read, what names the library in messages ("TIFF
// reader"). The reader returned reads layers alone, one run at a time.
std::unique_ptr<VolumeReader> openContained(const ReaderProgram& program, const std::string& path,
                                            const std::string& what, const ReaderLimits& limits = ReaderLimits());

// Opens the reader that a reader program's arguments name.
using OpenNamedReader = std::function<std::unique_ptr<VolumeReader>(const std::vector<std::string>& arguments)>;

// The whole of a reader program's main: it serves the reader that open
// makes of its arguments to the caller of openContained that started it,
// and returns its exit status.
int serveReaderProcess(int argc, char** argv, const OpenNamedReader& open);
