/*
 * Batches console text for a sink and keeps error text apart for later reading. Stream writes
 * reach xsputn, which appends to pending_ unless muted; a flush, or a line end after the interval,
 * empties it through forward.
 */
#include "python/ConsoleRedirect.h"

#include <algorithm>
#include <iostream>

#include "voxels/Interruption.h"

namespace {

constexpr std::chrono::milliseconds kForwardInterval(100);

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void ForwardingBuffer::forward() {
    if (pending_.empty()) return;
    if (sink_) sink_(pending_);
    pending_.clear();
    lastForward_ = std::chrono::steady_clock::now();
}

ForwardingBuffer::int_type ForwardingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    xsputn(&text, 1);
    return c;
}

std::streamsize ForwardingBuffer::xsputn(const char* text, std::streamsize count) {
    if (muted_) return count;
    pending_.append(text, std::size_t(count));
    forwardAtLineEnd(text, count);
    // Checked last, so when it throws the line is already in pending_ or with the sink.
    if (interruptible_ && std::find(text, text + count, '\r') != text + count) checkInterruption();
    return count;
}

void ForwardingBuffer::forwardAtLineEnd(const char* text, std::streamsize count) {
    if (std::none_of(text, text + count, isLineEnd)) return;
    // No timer runs: a line ending 40 ms after the last forward stays pending until a later line
    // end or flush.
    if (std::chrono::steady_clock::now() - lastForward_ >= kForwardInterval) forward();
}

int ForwardingBuffer::sync() {
    forward();
    return 0;
}

ConsoleRedirect::ConsoleRedirect(ForwardingBuffer::Sink out)
    : out_(std::move(out)),
      previousOut_(std::cout.rdbuf(&out_)),
      previousErr_(std::cerr.rdbuf(&err_)),
      previousExceptions_(std::cout.exceptions()) {
    std::cout.exceptions(std::ios::badbit);
}

// An interruption leaves std::cout bad (and throwing at each write): it is
// made good again before the program's own buffer comes back.
ConsoleRedirect::~ConsoleRedirect() {
    // Setting an exception mask that matches the current state throws at once, so the state is
    // cleared first.
    std::cout.clear();
    std::cout.exceptions(previousExceptions_);
    std::cout.rdbuf(previousOut_);
    std::cerr.rdbuf(previousErr_);
    // Runs after the old buffers are back, so a sink writing to std::cout does not re-enter out_.
    out_.forward();
}

std::string ConsoleRedirect::errorText() const {
    std::string text = err_.str();
    while (!text.empty() && isLineEnd(text.back())) text.pop_back();
    return text;
}
