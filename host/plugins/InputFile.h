#pragma once

#include <string>

#include "brickfile/DescriptorStream.h"

// An input file a command was given, open for reading. What every command
// says of an input it cannot have, as a std::runtime_error: "cannot read
// PATH: <the system's reason>", "PATH is a folder, not a KIND" and "PATH is
// not a regular file" (a device or a FIFO, which never ends or may block).
brickfile::Descriptor openInputFile(const std::string& path, const std::string& kind);
