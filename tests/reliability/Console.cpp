/*
 * Captures console output at the descriptor level, so text from C++ streams, stdio and direct
 * writes is all caught, by pointing descriptors 1 and 2 at temporary files while a callback runs
 * and reading those files back afterwards.
 */
#include "Console.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

// Sends one descriptor to an anonymous scratch file until destroyed.
class Redirection {
public:
    explicit Redirection(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
        if (!file_ || saved_ < 0) throw std::runtime_error("cannot redirect a console stream");
        dup2(fileno(file_), fd_);
    }
    ~Redirection() {
        dup2(saved_, fd_);
        close(saved_);
        std::fclose(file_);
    }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

    std::string contents() const {
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    int fd_;
    std::FILE* file_;
    int saved_;
};

void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

Console captureConsole(const std::function<void()>& body) {
    flushAll();
    Redirection out(STDOUT_FILENO);
    Redirection err(STDERR_FILENO);
    struct FlushOnExit {
        ~FlushOnExit() { flushAll(); }
    };
    {
        // Flushes at the end of this block, also when body throws, so buffered text lands in the
        // scratch files before contents() reads them and before the descriptors are restored.
        FlushOnExit flush;
        body();
    }
    return {out.contents(), err.contents()};
}
