#pragma once

// A way to stop the host's long work from outside it: an interruption
// check, which the work runs at its interruption points (between the pieces
// of a parallel loop, forEachInParallel in Parallel.h; at the plug-ins'
// progress lines, where a console makes it) on the thread that runs it. A
// check that throws stops the work as any failure does, and its exception
// goes on to whoever called the work. The checks belong to a thread: the
// Python module installs one for each call, which throws once Ctrl-C is
// pending, and the brickvis program one on its main thread, which throws once
// SIGINT or SIGTERM came (cli/Interrupt.h); without one, the points check
// nothing.

using InterruptionCheck = void (*)();

namespace interruption_detail {
inline thread_local InterruptionCheck current = nullptr;
}  // namespace interruption_detail

// Runs the calling thread's check, if it has one.
inline void checkInterruption() {
    if (interruption_detail::current) interruption_detail::current();
}

// While it lives, check is the calling thread's interruption check.
class InterruptionPoints {
public:
    explicit InterruptionPoints(InterruptionCheck check) : previous_(interruption_detail::current) {
        interruption_detail::current = check;
    }
    ~InterruptionPoints() { interruption_detail::current = previous_; }
    InterruptionPoints(const InterruptionPoints&) = delete;
    InterruptionPoints& operator=(const InterruptionPoints&) = delete;

private:
    InterruptionCheck previous_;
};
