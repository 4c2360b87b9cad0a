#pragma once

// How brickvis stops at SIGINT (Ctrl-C) and SIGTERM while a command that
// writes files runs: the signal only marks itself; the main thread's
// interruption points (voxels/Interruption.h: the pieces of the host's
// parallel loops, the plug-ins' progress lines on CommandConsole) throw
// Interrupted once it is marked, which unwinds the command through its
// writers, whose destructors remove their temporary files; main then ends
// the program by the same signal, as the shell expects of a program it
// interrupted. A second signal of the same kind ends the program at once,
// leaving its temporaries to the next export into the folder, as a kill does.

// What an interruption point throws once a signal is marked. It is no
// std::exception, so that no handler of failures takes it for one.
class Interrupted {
public:
    explicit Interrupted(int signal) : signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// From now on SIGINT and SIGTERM mark themselves (the first of them wins)
// instead of ending the program; either stays ignored when it was.
void markSignalsFromNowOn();

// The marked signal, 0 when none came.
int markedSignal();

// The interruption check of the main thread: throws Interrupted once a
// signal is marked.
void throwIfSignalMarked();

// Ends the program by signal, with its default disposition.
[[noreturn]] void endBySignal(int signal);
