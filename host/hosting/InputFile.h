#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filesafety/Descriptor.h"
#include "filesafety/Folder.h"

// An input file a command was given, open for reading. What every command
// says of an input it cannot have, as a std::runtime_error: "cannot read
// PATH: <the system's reason>", "PATH is a folder, not a KIND" and "PATH is
// not a regular file" (a device or a FIFO, which never ends or may block).
filesafety::Descriptor openInputFile(const std::string& path, const std::string& kind);

// The file a name leads to, through any links; nothing when there is none.
std::optional<filesafety::FileIdentity> fileAt(const std::string& path);

// Refuses, as a std::runtime_error, an output that is one of the inputs: the
// same file (device and inode) through any name or link, which writing the
// output would take away: "the output OUT is the input IN (the same file)".
// Names that hold nothing are not compared.
void refuseOutputsThatAreInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);
