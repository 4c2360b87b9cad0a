#pragma once

// What this process can still allocate, so that a volume too large for the
// machine is refused before its first byte is allocated, instead of getting
// the process killed by the kernel part-way through filling it.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace brickvis {

// The standard out-of-memory exception, with a message that names what did
// not fit and how much memory there was.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace memory_budget {

constexpr std::uint64_t kUnlimited = UINT64_MAX;

inline std::uint64_t remaining(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

// The text of a small file of the kernel's (/proc, /sys), read with one
// open and a few reads into the buffer, without a stream or the heap: the
// budget is asked before every volume is made, and its files were most of
// what asking cost. Empty when the file cannot be read.
template <std::size_t N>
const char* readKernelText(const char* path, char (&buffer)[N]) {
    buffer[0] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return buffer;
    std::size_t length = 0;
    while (length + 1 < N) {
        const ssize_t got = ::read(fd, buffer + length, N - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += std::size_t(got);
    }
    ::close(fd);
    buffer[length] = '\0';
    return buffer;
}

// MemAvailable of /proc/meminfo: what can be allocated without swapping.
inline std::uint64_t availablePhysical() {
    char text[8192];
    const char* found = std::strstr(readKernelText("/proc/meminfo", text), "MemAvailable:");
    unsigned long long kib = 0;
    if (!found || std::sscanf(found, "MemAvailable: %llu kB", &kib) != 1) return kUnlimited;
    return std::uint64_t(kib) * 1024;
}

// Fields of /proc/self/statm, in pages: size, resident, shared, text, lib, data.
struct PageCounts {
    std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
};

inline PageCounts pageCounts() {
    char text[256];
    unsigned long long f[6] = {};
    std::sscanf(readKernelText("/proc/self/statm", text), "%llu %llu %llu %llu %llu %llu", &f[0], &f[1], &f[2], &f[3],
                &f[4], &f[5]);
    return {f[0], f[1], f[2], f[3], f[4], f[5]};
}

inline std::uint64_t softLimit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return std::uint64_t(limit.rlim_cur);
}

// Address space, data segment and resident size limits (ulimit -v, -d, -m),
// less what the process already uses of each. Linux does not enforce the
// resident limit, but a process that sets one has said how much it may use.
inline std::uint64_t withinResourceLimits() {
    const PageCounts pages = pageCounts();
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    std::uint64_t room = kUnlimited;
    const std::pair<int, std::uint64_t> limits[] = {
        {RLIMIT_AS, pages.size * page}, {RLIMIT_DATA, pages.data * page}, {RLIMIT_RSS, pages.resident * page}};
    for (const auto& [resource, used] : limits) {
        const std::uint64_t limit = softLimit(resource);
        if (limit != kUnlimited) room = std::min(room, remaining(limit, used));
    }
    return room;
}

// The number a control group's file holds; kUnlimited for "max" or
// anything else that is not a number.
inline std::uint64_t readNumber(const std::string& path) {
    char text[64];
    unsigned long long value = 0;
    if (std::sscanf(readKernelText(path.c_str(), text), "%llu", &value) != 1) return kUnlimited;
    return std::uint64_t(value);
}

struct GroupFiles {
    std::string limit;
    std::string usage;
};

// For the group at path below root and every group above it, its limit file
// and its usage file.
inline void addGroupFiles(std::vector<GroupFiles>& files, const std::string& root, std::string group,
                          const char* limitFile, const char* usageFile) {
    for (;;) {
        const std::string folder = root + (group == "/" ? std::string() : group);
        if (::access((folder + "/" + limitFile).c_str(), R_OK) == 0)
            files.push_back({folder + "/" + limitFile, folder + "/" + usageFile});
        if (group.empty() || group == "/") return;
        const std::size_t slash = group.find_last_of('/');
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
}

// The memory limit and usage files of the process's control groups (the
// unified hierarchy, mounted on its own or beside the others, and the older
// memory controller), found once: a process does not change its groups.
inline const std::vector<GroupFiles>& controlGroupFiles() {
    static const std::vector<GroupFiles> files = [] {
        std::vector<GroupFiles> found;
        std::ifstream self("/proc/self/cgroup");
        std::string line;
        while (std::getline(self, line)) {
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string group = line.substr(second + 1);
            if (controllers.empty()) {
                for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                    addGroupFiles(found, root, group, "memory.max", "memory.current");
            } else if (controllers == "memory") {
                addGroupFiles(found, "/sys/fs/cgroup/memory", group, "memory.limit_in_bytes",
                              "memory.usage_in_bytes");
            }
        }
        return found;
    }();
    return files;
}

// What the control groups' limits leave, less what each group already uses.
inline std::uint64_t withinControlGroup() {
    std::uint64_t room = kUnlimited;
    for (const GroupFiles& files : controlGroupFiles()) {
        const std::uint64_t limit = readNumber(files.limit);
        if (limit != kUnlimited) room = std::min(room, remaining(limit, readNumber(files.usage)));
    }
    return room;
}

// "1.5 GB", "12 MB", "640 bytes".
inline std::string describeBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1000.0 && unit < 6) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", value, kUnits[unit]);
    return text;
}

}  // namespace memory_budget

// Sums and products of byte counts that stick at UINT64_MAX instead of
// wrapping, so that a size too large to count is simply too large.
inline std::uint64_t addBytes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? memory_budget::kUnlimited : sum;
}
inline std::uint64_t multiplyBytes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? memory_budget::kUnlimited : product;
}

// Bytes this process can still allocate: the least of the machine's available
// memory, the process's resource limits and its control groups' limits.
inline std::uint64_t availableMemoryBytes() {
    using namespace memory_budget;
    return std::min({availablePhysical(), withinResourceLimits(), withinControlGroup()});
}

// Requests up to this size are granted without asking: asking reads up to a
// dozen files of the kernel's, which costs more than making a small volume,
// and a process with less than this to spare cannot go on anyway.
constexpr std::uint64_t kBytesGrantedUnasked = std::uint64_t(256) << 10;

// Throws OutOfMemory, naming what, when bytes are more than the process can
// still get. A tenth of what is available is kept back: the figures are
// estimates, and the process needs room beside the volume for the rest of
// its work.
inline void requireMemory(std::uint64_t bytes, const std::string& what) {
    if (bytes <= kBytesGrantedUnasked) return;
    const std::uint64_t free = availableMemoryBytes();
    const std::uint64_t available = free - free / 10;
    if (bytes <= available) return;
    throw OutOfMemory(what + " needs " + memory_budget::describeBytes(bytes) + " of memory, but only " +
                      memory_budget::describeBytes(available) + " can be had");
}

}  // namespace brickvis
