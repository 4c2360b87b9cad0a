// Preloaded (LD_PRELOAD) into a process, this library passes every fsync and
// fdatasync on to the C library and adds up the time they take. When the
// process ends it appends "SECONDS CALLS" as one line to the file named by
// BRICKVIS_BENCH_SYNC_LOG. The process does exactly what it would do
// without it: the syncs are measured, never skipped.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double syncSeconds = 0.0;
long syncCalls = 0;

using SyncFunction = int (*)(int);

template <typename Call>
int timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    const int result = call();
    syncSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++syncCalls;
    return result;
}

SyncFunction next(const char* name) { return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name)); }

struct Report {
    ~Report() {
        const char* log = std::getenv("BRICKVIS_BENCH_SYNC_LOG");
        if (!log) return;
        if (std::FILE* out = std::fopen(log, "a")) {
            std::fprintf(out, "%.9f %ld\n", syncSeconds, syncCalls);
            std::fclose(out);
        }
    }
} report;

}  // namespace

#pragma GCC visibility push(default)
extern "C" int fsync(int fd) {
    static const SyncFunction libc = next("fsync");
    return timed([&] { return libc(fd); });
}

extern "C" int fdatasync(int fd) {
    static const SyncFunction libc = next("fdatasync");
    return timed([&] { return libc(fd); });
}
#pragma GCC visibility pop
