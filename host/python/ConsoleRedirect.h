#pragma once

#include <chrono>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>

// A stream buffer that hands what is written to it to a sink: at every flush
// (std::endl), and otherwise at a line end (a progress line's carriage return
// too) once a tenth of a second has passed since it last did, so that a long
// run of progress lines reaches the sink as it goes and yet in few pieces.
// The sink must not throw. While interruptible, a progress line (a write
// holding a carriage return) is an interruption point (voxels/Interruption.h):
// the check's exception leaves the write, and a stream that lets it through
// (its exceptions include badbit) hands it to the code that wrote the line.
class ForwardingBuffer : public std::streambuf {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit ForwardingBuffer(Sink sink) : sink_(std::move(sink)) {}
    ForwardingBuffer(const ForwardingBuffer&) = delete;
    ForwardingBuffer& operator=(const ForwardingBuffer&) = delete;

    // Hands on what is pending.
    void forward();

    // While muted, what is written goes nowhere.
    void setMuted(bool muted) { muted_ = muted; }
    void setInterruptible(bool interruptible) { interruptible_ = interruptible; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void forwardAtLineEnd(const char* text, std::streamsize count);

    Sink sink_;
    bool muted_ = false;
    bool interruptible_ = false;
    std::string pending_;
    std::chrono::steady_clock::time_point lastForward_ = std::chrono::steady_clock::now();
};

// While it exists, what is written to std::cout goes to a sink (or nowhere
// without one) and what is written to std::cerr is collected, so that a
// failed plug-in operation can be reported by its own error line. std::cout
// lets the exception of an interruption at a progress line through to the
// plug-in that wrote it, whose work it ends. Restores both streams when
// destroyed, after the last text went to the sink.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(ForwardingBuffer::Sink out);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

    // What went to std::cerr so far, without its last line end.
    std::string errorText() const;

    // While muted, std::cout goes nowhere.
    void setMuted(bool muted) { out_.setMuted(muted); }
    // While interruptible, each progress line on std::cout is an interruption point.
    void setInterruptible(bool interruptible) { out_.setInterruptible(interruptible); }

private:
    ForwardingBuffer out_;
    std::stringbuf err_;
    std::streambuf* previousOut_;
    std::streambuf* previousErr_;
    std::ios::iostate previousExceptions_;
};
