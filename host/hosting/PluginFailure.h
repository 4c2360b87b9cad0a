#pragma once

#include <stdexcept>

// A plug-in operation that did not complete and whose plug-in has written
// its one error line already. brickvis ends the command with status 1 and
// adds no line of its own; what() names the operation for code that carries on.
class PluginFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
