#include "cli/Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> marked{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void mark(int signal) {
    int none = 0;
    marked.compare_exchange_strong(none, signal);
}

// SA_RESETHAND gives the signal back its default disposition as it comes,
// so that a second one ends the program; SA_RESTART keeps the writers'
// system calls going until the next interruption point stops them.
void markFromNowOn(int signal) {
    struct sigaction current = {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction marking = {};
    marking.sa_handler = mark;
    marking.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&marking.sa_mask);
    ::sigaction(signal, &marking, nullptr);
}

}  // namespace

void markSignalsFromNowOn() {
    markFromNowOn(SIGINT);
    markFromNowOn(SIGTERM);
}

int markedSignal() { return marked.load(); }

void throwIfSignalMarked() {
    if (const int signal = markedSignal()) throw Interrupted(signal);
}

void endBySignal(int signal) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // only if the signal did not end the program
}
