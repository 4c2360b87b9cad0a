#pragma once

#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// Takes over std::cout and std::cerr, which the plug-ins share with the host,
// while it lives. It records their text, counts the flushes of std::cout and
// samples a probe (an instance's GetProgress) at the first write after each
// carriage return: the value a progress line left.
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::function<float()> probe = nullptr)
        : out_(std::move(probe)), err_(nullptr), oldOut_(std::cout.rdbuf(&out_)), oldErr_(std::cerr.rdbuf(&err_)) {}
    ~ConsoleCapture() {
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const std::string& out() const { return out_.text; }
    const std::string& err() const { return err_.text; }
    int outFlushes() const { return out_.flushes; }
    const std::vector<float>& progressSamples() const { return out_.samples; }

private:
    struct Recorder : std::streambuf {
        explicit Recorder(std::function<float()> p) : probe(std::move(p)) {}
        int overflow(int c) override {
            if (c != traits_type::eof()) put(static_cast<char>(c));
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            for (std::streamsize i = 0; i < n; ++i) put(s[i]);
            return n;
        }
        int sync() override {
            ++flushes;
            return 0;
        }
        void put(char c) {
            if (afterCarriageReturn && probe) samples.push_back(probe());
            afterCarriageReturn = c == '\r';
            text += c;
        }
        std::function<float()> probe;
        std::string text;
        std::vector<float> samples;
        int flushes = 0;
        bool afterCarriageReturn = false;
    };

    Recorder out_;
    Recorder err_;
    std::streambuf* oldOut_;
    std::streambuf* oldErr_;
};

// What a piece of code wrote to std::cout and std::cerr.
struct ConsoleText {
    std::string out;
    std::string err;
};

// Runs body under a ConsoleCapture. The streams are given back also when
// body throws; the exception then goes on to the caller and the text is lost.
inline ConsoleText captureConsole(const std::function<void()>& body) {
    const ConsoleCapture console;
    body();
    return {console.out(), console.err()};
}
