#pragma once

#include <functional>
#include <string>

// What a piece of code wrote to the standard output and error streams.
struct Console {
    std::string out;
    std::string err;
};

// Runs body with file descriptors 1 and 2 sent to scratch files and returns
// what was written there. The descriptors are restored also when body throws;
// the exception then goes on to the caller and the output is lost.
Console captureConsole(const std::function<void()>& body);
