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
// The sink must not throw: a stream whose buffer throws turns bad for good.
class ForwardingBuffer : public std::streambuf {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit ForwardingBuffer(Sink sink) : sink_(std::move(sink)) {}
    ForwardingBuffer(const ForwardingBuffer&) = delete;
    ForwardingBuffer& operator=(const ForwardingBuffer&) = delete;

    // Hands on what is pending.
    void forward();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void forwardAtLineEnd(const char* text, std::streamsize count);

    Sink sink_;
    std::string pending_;
    std::chrono::steady_clock::time_point lastForward_ = std::chrono::steady_clock::now();
};

// While it exists, what is written to std::cout goes to a sink (or nowhere
// without one) and what is written to std::cerr is collected, so that a
// failed plug-in operation can be reported by its own error line. Restores
// both streams when destroyed, after the last text went to the sink.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(ForwardingBuffer::Sink out);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

    // What went to std::cerr so far, without its last line end.
    std::string errorText() const;

private:
    ForwardingBuffer out_;
    std::stringbuf err_;
    std::streambuf* previousOut_;
    std::streambuf* previousErr_;
};
