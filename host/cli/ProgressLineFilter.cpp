#include "cli/ProgressLineFilter.h"

namespace {

// Longer than any progress line: a held-back line that grows beyond it is
// written through as it comes.
constexpr std::size_t kLongestProgressLine = 256;

// N / 10 for a progress line "  N %", -1 for any other line.
int tensOfPercent(const std::string& line) {
    std::size_t at = line.find_first_not_of(' ');
    const std::size_t digits = at;
    long percent = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digits < 9; ++at)
        percent = percent * 10 + (line[at] - '0');
    if (at == digits) return -1;
    if (at < line.size() && line[at] == ' ') ++at;
    return at + 1 == line.size() && line[at] == '%' ? int(percent / 10) : -1;
}

}  // namespace

ProgressLineFilter::ProgressLineFilter(std::streambuf& target) : target_(target) {}

ProgressLineFilter::~ProgressLineFilter() { sync(); }

ProgressLineFilter::int_type ProgressLineFilter::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) take(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize ProgressLineFilter::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) take(text[i]);
    return count;
}

// A carriage return still waiting for the byte after it ends a progress
// line; a line begun inside a run is written as far as it has come.
int ProgressLineFilter::sync() {
    if (afterCarriageReturn_) {
        afterCarriageReturn_ = false;
        endProgressLine();
    }
    showHeld();
    if (!passingThrough_ && !line_.empty()) startPassingThrough();
    return target_.pubsync() == 0 ? 0 : -1;
}

void ProgressLineFilter::take(char c) {
    if (afterCarriageReturn_) {
        afterCarriageReturn_ = false;
        takeAfterCarriageReturn(c);
        return;
    }
    if (c == '\r') {
        afterCarriageReturn_ = true;
        return;
    }
    if (c == '\n') {
        endOrdinaryLine("\n");
        return;
    }
    if (line_.size() <= kLongestProgressLine) line_ += c;
    if (passingThrough_)
        target_.sputc(c);
    else if (line_.size() > kLongestProgressLine)
        startPassingThrough();
}

void ProgressLineFilter::takeAfterCarriageReturn(char c) {
    if (c == '\n') {
        endOrdinaryLine("\r\n");
        return;
    }
    endProgressLine();
    take(c);
}

// A line written through (the first of a run, or one too long to hold) is
// shown already and only needs its newline.
void ProgressLineFilter::endProgressLine() {
    if (passingThrough_) {
        write("\n");
        lastShown_ = line_;
        lastShownTens_ = tensOfPercent(line_);
    } else if (line_ == lastShown_) {
        held_.reset();
    } else if (tensOfPercent(line_) != lastShownTens_) {
        show(line_);
    } else {
        held_ = line_;
    }
    passingThrough_ = false;
    line_.clear();
}

// An ordinary line ends a run: the run's last line comes before it.
void ProgressLineFilter::endOrdinaryLine(const char* ending) {
    if (!passingThrough_) {
        showHeld();
        write(line_);
    }
    write(ending);
    passingThrough_ = true;
    line_.clear();
}

void ProgressLineFilter::show(const std::string& line) {
    write(line + "\n");
    lastShown_ = line;
    lastShownTens_ = tensOfPercent(line);
    held_.reset();
}

void ProgressLineFilter::showHeld() {
    if (!held_) return;
    const std::string line = *held_;
    show(line);
}

void ProgressLineFilter::startPassingThrough() {
    showHeld();
    write(line_);
    passingThrough_ = true;
}

void ProgressLineFilter::write(const std::string& text) { target_.sputn(text.data(), std::streamsize(text.size())); }
