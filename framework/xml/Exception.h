#pragma once

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

// The framework's exception: one message made printf-style from a format and
// its arguments (a null format gives an empty message), of any length.
class Exception : public std::exception {
public:
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!format) return;
        va_list args;
        va_start(args, format);
        message_ = formatted(format, args);
        va_end(args);
    }

    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    static std::string formatted(const char* format, va_list args) {
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length <= 0) return {};
        std::string text(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(&text[0], text.size() + 1, format, args);
        return text;
    }

    std::string message_;
};
