#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

// How a child process ended and what it wrote to its console.
struct ChildOutcome {
    bool exited = false;  // false: killed by a signal
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs body in a forked child whose files may grow to at most fileSizeLimit
// bytes (RLIMIT_FSIZE). SIGXFSZ is ignored there, so a write beyond the limit
// fails with EFBIG instead of killing the child. The child's standard output
// and error go through pipes, which the limit does not apply to. The child
// exits with 0 after body, or with 1 when body throws.
ChildOutcome runWithFileSizeLimit(rlim_t fileSizeLimit, const std::function<void()>& body);

// The same under any resource limit (setrlimit's resource and value; a
// negative resource sets none).
ChildOutcome runWithLimit(int resource, rlim_t limit, const std::function<void()>& body);
ChildOutcome runInChild(const std::function<void()>& body);
