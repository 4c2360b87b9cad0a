/*
 * Runs a function in a forked child, under a resource limit if one is given, and gathers its
 * console output and way of ending. The short entry points lead to runWithLimit, which makes the
 * pipes, forks, drains the pipes and only then reaps the child. BrickvisCommand prepares its
 * arguments ahead, so that a body can turn the child into the program.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "TestHost.h"

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe");
        read = fds[0];
        write = fds[1];
    }
};

[[noreturn]] void runChild(int resource, rlim_t limit, const std::function<void()>& body, Pipe& out, Pipe& err) {
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    close(out.read);
    close(err.read);
    // An ignored signal stays ignored across exec, so this also covers a program that body puts in
    // the child's place.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    // When setrlimit fails, body does not run and the child exits with 2, distinct from the 1 of a
    // throwing body.
    int code = resource < 0 || setrlimit(resource, &bound) == 0 ? 0 : 2;
    if (code == 0) {
        try {
            body();
        } catch (const std::exception& e) {
            std::cerr << "child: " << e.what() << std::endl;
            code = 1;
        } catch (...) {
            code = 1;
        }
    }
    // _exit does not flush stream buffers, so it is done here.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(code);
}

// Reads both pipes until the child has closed them.
void drain(int outFd, int errFd, ChildOutcome& outcome) {
    // Waiting on both pipes at once keeps the child from blocking on a full one while the parent
    // reads the other.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ChildOutcome runWithFileSizeLimit(rlim_t fileSizeLimit, const std::function<void()>& body) {
    return runWithLimit(RLIMIT_FSIZE, fileSizeLimit, body);
}

ChildOutcome runInChild(const std::function<void()>& body) { return runWithLimit(-1, 0, body); }

ChildOutcome runWithLimit(int resource, rlim_t limit, const std::function<void()>& body) {
    Pipe out;
    Pipe err;
    // Text still buffered at the fork would be copied and written again by the child, into its
    // pipe.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) runChild(resource, limit, body, out, err);

    // While the parent held a write end, its reads would never reach the end of the stream.
    close(out.write);
    close(err.write);
    ChildOutcome outcome;
    drain(out.read, err.read, outcome);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

BrickvisCommand::BrickvisCommand(const std::vector<std::string>& args) : words_{brickvisProgram()} {
    words_.insert(words_.end(), args.begin(), args.end());
    // Pointers are taken only once words_ is complete, since growing the vector could move the
    // characters.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
}

void BrickvisCommand::exec() const {
    ::execv(argv_[0], argv_.data());
    throw std::runtime_error("cannot run " + words_[0] + ": " + std::strerror(errno));
}
