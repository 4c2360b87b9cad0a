// A store's files are made durable before it takes the name: the flush of
// their file system comes before its folders are synced and before the
// journal and the renames of the swap, a part written by another process is
// flushed before that part reports success, and a flush that fails leaves
// the old store under the name and nothing beside it.
//
// This executable defines syncfs, fsync and renameat, so the store
// library's calls reach these first; they pass each call on, and while
// armed they note it and can make a chosen one fail.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "StoreTestSupport.h"
#include "store/StoreWriter.h"

namespace fs = std::filesystem;

namespace {

struct Trap {
    std::mutex lock;
    bool armed = false;
    std::vector<std::string> trace;  // the calls' labels, a run of one label noted once
    std::string failing;             // the call with this label fails with EIO
};

Trap trap;

template <typename Function>
Function libcDefinition(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "store durability test: %s not found after the test executable\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// A name as a label: the writer's temporaries by their role, whatever
// their random letters.
std::string roleOf(const std::string& name) {
    for (const char* role : {"new", "old", "journal"})
        if (name.size() > 5 && name.compare(name.size() - std::strlen(role), std::string::npos, role) == 0 &&
            name.rfind(".brickvis-", 0) == 0)
            return role;
    return name;
}

std::string roleOfDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return "folder";
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    const std::string path(target, std::size_t(std::max<ssize_t>(length, 0)));
    return roleOf(path.substr(path.find_last_of('/') + 1));
}

template <typename Label, typename Perform>
int trapped(const Label& label, const Perform& perform) {
    {
        const std::lock_guard<std::mutex> lock(trap.lock);
        if (trap.armed) {
            const std::string name = label();
            if (trap.trace.empty() || trap.trace.back() != name) trap.trace.push_back(name);
            if (name == trap.failing) {
                errno = EIO;
                return -1;
            }
        }
    }
    return perform();
}

}  // namespace

extern "C" {

int syncfs(int fd) {
    static const auto next = libcDefinition<int (*)(int)>("syncfs");
    return trapped([] { return std::string("syncfs"); }, [&] { return next(fd); });
}

int fsync(int fd) {
    static const auto next = libcDefinition<int (*)(int)>("fsync");
    return trapped([&] { return "fsync " + roleOfDescriptor(fd); }, [&] { return next(fd); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    static const auto next = libcDefinition<int (*)(int, const char*, int, const char*)>("renameat");
    return trapped([&] { return "renameat " + roleOf(from) + " " + roleOf(to); },
                   [&] { return next(fromFolder, from, toFolder, to); });
}

}  // extern "C"

namespace {

constexpr std::uint64_t kDepth = 40, kHeight = 10, kWidth = 12;

store::StoreImage imageOfVolume() {
    store::StoreImage image;
    image.type = store::DataType::U16;
    image.shape = {1, 1, kDepth, kHeight, kWidth};
    return image;
}

store::StoreOptions quietOptions() {
    store::StoreOptions options;
    options.chunks = {8, 8, 8};
    options.notice = [](const std::string&) {};
    return options;
}

// The calls made while work runs, with the chosen one failing; the line of
// the StoreError it throws, "(accepted)" when none.
std::vector<std::string> tracedRun(const std::function<void()>& work, const std::string& failing, std::string& refused) {
    {
        const std::lock_guard<std::mutex> lock(trap.lock);
        trap.trace.clear();
        trap.failing = failing;
        trap.armed = true;
    }
    refused = refusal(work);
    const std::lock_guard<std::mutex> lock(trap.lock);
    trap.armed = false;
    return trap.trace;
}

// The voxels at path: "old", "new", "nothing" or what else is there.
std::string foundAt(const std::string& path, const Volume<std::uint16_t>& old, const Volume<std::uint16_t>& fresh) {
    if (!fs::exists(path)) return "nothing";
    const Volume<std::uint16_t> v = readLevel<std::uint16_t>(store::StoreReader(path), 0, 0, 0);
    return v.values == old.values ? "old" : v.values == fresh.values ? "new" : "other";
}


}  // namespace

TEST(StoreDurability, TheNewStoreIsFlushedBeforeItsJournalAndSwap) {
    const Volume<std::uint16_t> old = patternVolume<std::uint16_t>(kDepth, kHeight, kWidth, 1);
    const Volume<std::uint16_t> fresh = patternVolume<std::uint16_t>(kDepth, kHeight, kWidth, 2);
    struct Case {
        const char* failing;
        std::vector<std::string> trace;
        const char* refusalEnd;  // of the line, after the target's path
        const char* found;
    } cases[] = {
        {"",
         {"syncfs", "fsync folder", "fsync journal", "fsync folder", "renameat s.ome.zarr old", "renameat new s.ome.zarr",
          "fsync folder"},
         nullptr,
         "new"},
        {"syncfs", {"syncfs"}, ": the new store cannot be synced (Input/output error)", "old"},
        {"fsync journal",
         {"syncfs", "fsync folder", "fsync journal"},
         ": cannot write the journal of its replacement (Input/output error)",
         "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("failing: ") + c.failing);
        const ScratchFolder scratch;
        const std::string path = scratch / "s.ome.zarr";
        writeInSlabs(path, imageOfVolume(), quietOptions(), old, 7);
        std::string refused;
        const std::vector<std::string> trace =
            tracedRun([&] { writeInSlabs(path, imageOfVolume(), quietOptions(), fresh, 7); }, c.failing, refused);
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(refused, c.refusalEnd ? path + c.refusalEnd : std::string("(accepted)"));
        EXPECT_EQ(foundAt(path, old, fresh), c.found);
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
}

// The second of two parts, written into the folder the first one made, as
// another process of an MPI run writes it.
TEST(StoreDurability, APartIsFlushedBeforeItReportsSuccess) {
    const Volume<std::uint16_t> volume = patternVolume<std::uint16_t>(kDepth, kHeight, kWidth);
    for (const std::string failing : {"", "syncfs"}) {
        SCOPED_TRACE("failing: " + failing);
        const ScratchFolder scratch;
        const std::string path = scratch / "s.ome.zarr";
        const auto ignore = [](std::size_t, std::uint64_t, std::vector<unsigned char>) {};
        const std::uint64_t split = store::StoreWriter::partAlignment(imageOfVolume(), quietOptions());
        ASSERT_LT(split, kDepth);
        auto first = std::make_unique<store::StoreWriter>(path, imageOfVolume(), quietOptions(),
                                                          store::StorePart{0, split, "", ignore});
        store::StoreWriter second(path, imageOfVolume(), quietOptions(),
                                  store::StorePart{split, kDepth, first->folder(), ignore});
        const std::uint64_t layer = kHeight * kWidth;
        for (std::uint64_t z = split; z < kDepth; z += 8)
            second.write(0, 0, z, std::min<std::uint64_t>(8, kDepth - z), volume.values.data() + z * layer);
        std::string refused;
        EXPECT_EQ(tracedRun([&] { second.finish(); }, failing, refused), std::vector<std::string>{"syncfs"});
        EXPECT_EQ(refused, failing.empty() ? std::string("(accepted)")
                                           : first->folder() + ": the files of this part cannot be synced (Input/output error)");
        first.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(temporariesIn(scratch.path()), "");
    }
}
