#pragma once

#include <sys/resource.h>
#include <sys/types.h>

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

// runInChild, with alongside(pid) run on a thread of the test while the
// child runs (to signal it, say); the child is waited for only after
// alongside has returned, so that pid names it all along.
ChildOutcome runInChildAlongside(const std::function<void()>& body, const std::function<void(pid_t)>& alongside);

// A command line of the build's brickvis program and its environment, laid
// out before a fork so that a child allocates nothing before it runs the
// program. Every child the tests run brickvis in is started through exec().
//
// The environment is the test's own with the "NAME=value" settings of
// environment put in, and LeakSanitizer off: its tracer stops the world with
// ptrace, which fails now and then on a loaded machine, and a child killed or
// ended mid-way has nothing meaningful to report. Every other check of the
// sanitizers stays on in the child, and the test processes keep their leak
// checks; under memcheck the children are checked for leaks as well.
class BrickvisCommand {
public:
    explicit BrickvisCommand(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    BrickvisCommand(const BrickvisCommand&) = delete;
    BrickvisCommand& operator=(const BrickvisCommand&) = delete;

    // Replaces the process with brickvis; throws std::runtime_error when it cannot.
    [[noreturn]] void exec() const;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    std::vector<std::string> settings_;
    std::vector<char*> envp_;
};

// The settings of a child's environment: base ("NAME=value" each) with each
// of settings put in place of the one of its name or added, and detect_leaks=0
// appended to ASAN_OPTIONS.
std::vector<std::string> childEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& settings);
