#pragma once

#include <optional>
#include <streambuf>
#include <string>

// A stream buffer that writes what it is given to a target buffer, except
// for lines ended by a carriage return alone: the plug-ins' progress lines
// ("  42 %\r"), which overwrite each other on a terminal but pile up into one
// endless line in a log. Of each run of such lines it writes only the first,
// the first of each new tens of percent (a line that is no percentage counts
// as one more tens), and the last, each ended by a newline instead. A line
// ended by "\r\n" is an ordinary line and passes unchanged.
//
// A flush (as std::cerr makes before each write, being tied to std::cout)
// writes everything held back, so that the lines keep their order with those
// of other streams.
class ProgressLineFilter : public std::streambuf {
public:
    explicit ProgressLineFilter(std::streambuf& target);
    ~ProgressLineFilter() override;
    ProgressLineFilter(const ProgressLineFilter&) = delete;
    ProgressLineFilter& operator=(const ProgressLineFilter&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void take(char c);
    void takeAfterCarriageReturn(char c);
    void endProgressLine();
    void endOrdinaryLine(const char* ending);
    void show(const std::string& line);
    void showHeld();
    void startPassingThrough();
    void write(const std::string& text);

    std::streambuf& target_;
    // The current line: held back inside a run of progress lines, written
    // through as it comes (and kept, for comparison, while short) outside one.
    std::string line_;
    bool passingThrough_ = true;  // false inside a run
    bool afterCarriageReturn_ = false;
    std::string lastShown_;
    int lastShownTens_ = -1;
    std::optional<std::string> held_;  // the run's latest line, when not shown
};
