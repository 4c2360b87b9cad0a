#pragma once

// Readers of libraries that brickvis cannot check all the way (libtiff,
// GDCM, VTK's XML reader) run in a child process: what a damaged or hostile
// file makes of them there (a crash, a hang, memory taken without end) ends
// the child, never brickvis. The child opens the reader, sends its
// description back and then, for each run asked of it, the voxels over a
// pipe, into the caller's memory. It may allocate only so much, use only so
// much processor time, write no file, and must answer within a time; any of
// those ending it becomes one error line in the parent ("cannot read PATH:
// the TIFF reader crashed on it (Segmentation fault)").

#include <functional>
#include <memory>
#include <string>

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

// Opens the reader that open makes in a child process under the limits;
// what names the library in messages ("TIFF reader"). The reader returned
// reads layers alone, one run at a time.
std::unique_ptr<VolumeReader> openContained(const std::function<std::unique_ptr<VolumeReader>()>& open,
                                            const std::string& path, const std::string& what,
                                            const ReaderLimits& limits = ReaderLimits());
