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

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "filesafety/Descriptor.h"
#include "hosting/PluginLibrary.h"
#include "ScratchFolder.h"
#include "TestHost.h"
#include "volume/MemoryBudget.h"

// Every run writes and syncs files; on a memory file system that costs no
// disk work. ScratchFolder makes its folder in the temporary folder TMPDIR
// names, so TMPDIR points at /dev/shm, a memory file system wherever it
// exists; elsewhere it stays as it was.
inline void preferMemoryBackedTemporaryFolder() {
    constexpr const char* kSharedMemory = "/dev/shm";
    std::error_code ignored;
    if (std::filesystem::is_directory(kSharedMemory, ignored) && ::access(kSharedMemory, W_OK | X_OK) == 0)
        ::setenv("TMPDIR", kSharedMemory, 1);
}

// Puts bytes in the file at path in place of what it held: written over the
// old bytes from the start, then cut to their length, so that a memory file
// system keeps the file's pages from run to run instead of freeing them all
// and allocating them again. Aborts when the file cannot be written.
inline void overwriteFile(const std::string& path, const std::string& bytes) {
    const filesafety::Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file || !filesafety::writeAll(file.get(), bytes.data(), bytes.size()) ||
        ::ftruncate(file.get(), off_t(bytes.size())) != 0)
        std::abort();
}

// The host side of a fuzz target: a scratch folder for the files of one run,
// on a memory file system where there is one and removed at exit, and the
// built plug-ins, loaded once for the whole process.
inline const ScratchFolder& scratchFolder() {
    static ScratchFolder* const folder = [] {
        preferMemoryBackedTemporaryFolder();
        auto* made = new ScratchFolder;
        std::atexit([] { delete &scratchFolder(); });
        return made;
    }();
    return *folder;
}


// Linux does not enforce a resident-size limit, but brickvis's memory
// budget honours one (AddressSanitizer rules out an address-space limit).
// Each run gets room bytes above the resident size it starts from: declared
// sizes that need more are refused before anything is allocated, quickly,
// instead of tripping libFuzzer's malloc and RSS limits. The room is set
// afresh for every run, as the resident size grows while the fuzzer runs,
// so that an input meets the same room at any time.
inline void limitResidentSizeToRoom(std::uint64_t room) {
    const std::uint64_t resident = brickvis::memory_budget::pageCounts().resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
    rlimit limit{};
    if (::getrlimit(RLIMIT_RSS, &limit) != 0) std::abort();
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, resident + room);
    if (::setrlimit(RLIMIT_RSS, &limit) != 0) std::abort();
}
