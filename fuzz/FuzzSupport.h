#pragma once

#include <iostream>
#include <streambuf>

// Swallows everything written to std::cout and std::cerr, the plug-ins'
// included: the messages of thousands of runs a second would only slow the
// fuzzer down. libFuzzer reports through the C streams and is not affected.
inline void silenceConsole() {
    struct Discard : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    static Discard discard;
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
}

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "PluginLibrary.h"
#include "ScratchFolder.h"
#include "environment/Environment.h"

// The host side of a fuzz target: a scratch folder for the files of one run,
// removed at exit, and the built plug-ins, loaded once for the whole process.
inline const ScratchFolder& scratchFolder() {
    static ScratchFolder* const folder = [] {
        auto* made = new ScratchFolder;
        std::atexit([] { delete &scratchFolder(); });
        return made;
    }();
    return *folder;
}

// An Environment as a host makes it: one data and one selection volume.
struct FuzzEnvironment : Environment {
    FuzzEnvironment() {
        dataVolumes.resize(1);
        selectionVolumes.resize(1);
        dataVolumeMatrices.resize(1);
        selectionVolumeMatrices.resize(1);
    }
};
