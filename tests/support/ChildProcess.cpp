/*
 * Runs a function in a forked child and hands back how it ended and what it printed. The public
 * run functions all end in runChildAlongside, which forks, lets runChild execute the body in the
 * child, and has drain collect both pipes in the parent before the child is reaped.
 * BrickvisCommand prepares argument and environment arrays ahead of the fork, so a body only has
 * to call its exec(), which on success replaces the child while its output keeps flowing into the
 * same pipes.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "TestHost.h"

namespace {

// Has no destructor: the parent closes the write ends itself, and drain closes the read ends.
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
    // An ignored signal stays ignored across execve, so this also holds for a program the body
    // starts.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    // When the limit cannot be set, the body is skipped and the child exits with 2, distinct from
    // the 1 of a body that throws.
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
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Skips the exit handlers and static destructors copied from the parent, which is why the
    // streams are flushed by hand just before.
    _exit(code);
}

// Reads both pipes until the child has closed them.
void drain(int outFd, int errFd, ChildOutcome& outcome) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll ignores a negative descriptor and reports no events for it, so a closed pipe
            // drops out while the other is still read.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // A hang-up also sets revents; read then returns what is left in the pipe, and 0 once
            // it is empty.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::string nameOf(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// Puts setting ("NAME=value") in place of the one of its name, or adds it.
void put(std::vector<std::string>& environment, const std::string& setting) {
    const std::string name = nameOf(setting);
    // Removes every entry of the name, so A=1 and A=2 followed by put of A=3 leave a single A=3 at
    // the end.
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&](const std::string& s) { return nameOf(s) == name; }),
                      environment.end());
    environment.push_back(setting);
}

// The value NAME has in environment, empty when it has none.
std::string valueIn(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& setting : environment)
        if (setting.rfind(name + "=", 0) == 0) return setting.substr(name.size() + 1);
    return "";
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> environment;
    for (char** setting = environ; *setting; ++setting) environment.emplace_back(*setting);
    return environment;
}

// Points each of words, followed by a null pointer, as execve wants them.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    // The pointers lead into the strings themselves, so words must neither change nor move while
    // they are in use.
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Forks a child that runs body under the limit (a negative resource sets
// none) while the parent drains its pipes and runs alongside(pid), if any,
// on a thread of its own.
ChildOutcome runChildAlongside(int resource, rlim_t limit, const std::function<void()>& body,
                               const std::function<void(pid_t)>& alongside) {
    Pipe out;
    Pipe err;
    // Text still buffered at the fork would be copied into the child and turn up in its captured
    // output too.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) runChild(resource, limit, body, out, err);

    // While the parent held a write end, read would never report end of file and drain would not
    // return.
    close(out.write);
    close(err.write);
    std::thread beside;
    if (alongside) beside = std::thread(alongside, pid);
    ChildOutcome outcome;
    // Comes before waitpid because a child that fills a pipe blocks until someone reads it.
    drain(out.read, err.read, outcome);
    if (beside.joinable()) beside.join();
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

}  // namespace

ChildOutcome runWithFileSizeLimit(rlim_t fileSizeLimit, const std::function<void()>& body) {
    return runWithLimit(RLIMIT_FSIZE, fileSizeLimit, body);
}

ChildOutcome runInChild(const std::function<void()>& body) { return runWithLimit(-1, 0, body); }

ChildOutcome runWithLimit(int resource, rlim_t limit, const std::function<void()>& body) {
    return runChildAlongside(resource, limit, body, {});
}

ChildOutcome runInChildAlongside(const std::function<void()>& body, const std::function<void(pid_t)>& alongside) {
    return runChildAlongside(-1, 0, body, alongside);
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& settings) {
    std::vector<std::string> environment = base;
    for (const std::string& setting : settings) put(environment, setting);
    const std::string asanOptions = valueIn(environment, "ASAN_OPTIONS");
    // With ASAN_OPTIONS=a=1 this gives ASAN_OPTIONS=a=1:detect_leaks=0; nameOf cuts at the first
    // equals sign, so those in the value do no harm.
    put(environment, "ASAN_OPTIONS=" + (asanOptions.empty() ? "" : asanOptions + ":") + "detect_leaks=0");
    return environment;
}

BrickvisCommand::BrickvisCommand(const std::vector<std::string>& args, const std::vector<std::string>& environment)
    : words_{brickvisProgram()}, settings_(childEnvironment(processEnvironment(), environment)) {
    // All words must be in place before pointersTo runs, since growing the vector moves its
    // strings.
    words_.insert(words_.end(), args.begin(), args.end());
    argv_ = pointersTo(words_);
    envp_ = pointersTo(settings_);
}

void BrickvisCommand::exec() const {
    ::execve(argv_[0], argv_.data(), envp_.data());
    // Reached only when execve fails, as it does not return otherwise; under runChild the message
    // lands in the child's standard error and the exit code is 1.
    throw std::runtime_error("cannot run " + words_[0] + ": " + std::strerror(errno));
}
