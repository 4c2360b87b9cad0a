#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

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

// A command line of the build's brickvis program, laid out before a fork so
// that a child allocates nothing before it runs the program.
class BrickvisCommand {
public:
    explicit BrickvisCommand(const std::vector<std::string>& args);
    BrickvisCommand(const BrickvisCommand&) = delete;
    BrickvisCommand& operator=(const BrickvisCommand&) = delete;

    // Replaces the process with brickvis; throws std::runtime_error when it cannot.
    [[noreturn]] void exec() const;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};
