/*
 * Turns the options on memory, waiting time and store image into fields of a DrawingRequest, and
 * supplies their help text. parsePagingOption looks at one argument per call: it matches the name
 * and the group bit, then passes the option's value through parseByteCount or parseSeconds, or
 * leaves the store options to the request's VolumeInput. Both parsers throw before their result is
 * assigned, so a bad number leaves its field as it was.
 */
#include "cli/PagingOptions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "cli/Arguments.h"

namespace {

// The result is a power of two to shift by, so K stands for 1024 and not 1000; lower case works
// too. -1 marks any other character.
int shiftOf(char suffix) {
    switch (std::toupper(static_cast<unsigned char>(suffix))) {
    case 'K': return 10;
    case 'M': return 20;
    case 'G': return 30;
    default: return -1;
    }
}

double parseSeconds(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The empty text needs its own test: strtod converts nothing there and end already points at
    // the terminator. isfinite refuses "inf" and "nan", which strtod accepts.
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("bad --budget '" + text + "': expected SECONDS, a number at or above 0");
    return seconds;
}

}  // namespace

std::uint64_t parseByteCount(const std::string& option, const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // One character after the digits must be a suffix, none means plain bytes, and more are
    // refused: "256M" gives shift 20, "256" gives 0, "256MB" gives -1.
    const int shift = digits + 1 == text.size() ? shiftOf(text.back()) : digits == text.size() ? 0 : -1;
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t count = 0;
    // Nineteen digits stay below 2^64, so strtoull cannot overflow. A negative shift has to be
    // ruled out here, before the shift below uses it.
    bool fits = digits > 0 && digits <= 19 && shift >= 0;
    if (fits) {
        count = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
        // Comparing with the shifted limit keeps the final shift from losing high bits: with G the
        // largest count is 2^34 - 1. Zero is refused because in the request it stands for the
        // default.
        fits = count > 0 && count <= (limit >> shift);
    }
    if (!fits)
        throw std::invalid_argument("bad " + option + " '" + text +
                                    "': expected BYTES, a positive whole number with an optional K, M or G");
    return count << shift;
}

bool parsePagingOption(const std::vector<std::string>& args, std::size_t& i, DrawingRequest& request,
                       unsigned groups) {
    // The group is tested before optionValue is called, so an option the command does not take
    // leaves i in place.
    if (args[i] == "--cache-memory" && (groups & kCacheMemoryOption)) {
        request.cacheMemory = parseByteCount("--cache-memory", optionValue(args, i));
        return true;
    }
    if (args[i] == "--dense-memory" && (groups & kDenseMemoryOption)) {
        request.denseMemory = parseByteCount("--dense-memory", optionValue(args, i));
        return true;
    }
    if (args[i] == "--budget" && (groups & kBudgetOption)) {
        request.budgetSeconds = parseSeconds(optionValue(args, i));
        return true;
    }
    const bool choosesStoreImage = args[i] == "--level" || args[i] == "--frame" || args[i] == "--channel";
    return choosesStoreImage && (groups & kStoreImageOptions) && request.storeImage.takeOption(args, i);
}

std::string pagingOptionsUsage() {
    return "  --cache-memory BYTES\n"
           "                   for a volume drawn through a cache of its bricks, the\n"
           "                   memory the cache may keep resident, with K, M or G for\n"
           "                   2^10, 2^20, 2^30 (default half of the memory the process\n"
           "                   can get)\n"
           "  --budget SECONDS for a volume drawn through a cache of its bricks, how long\n"
           "                   to wait for every brick at its level of detail before the\n"
           "                   picture is written (default: until all are)\n"
           "  --dense-memory BYTES\n"
           "                   the most a data volume pair may take imported whole and\n"
           "                   drawn from one 3D texture (default what the process can\n"
           "                   get); a pair that needs more, or more than OpenGL can hold\n"
           "                   as one 3D texture, is drawn through the cache\n"
           "  --level N, --frame T, --channel C\n"
           "                   for a store, the level drawn as the finest (default 0),\n"
           "                   and its time point and channel (0-based; needed when it\n"
           "                   has several)\n";
}
