#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/DrawingRequest.h"

// The options of a volume drawn through a cache of its bricks:
//   --cache-memory BYTES  the memory the cache may keep resident, a whole
//                         number with an optional K, M or G (powers of 1024)
//   --budget SECONDS      how long to wait for every brick at its level
//   --dense-memory BYTES  the most a pair may take drawn whole, beyond which
//                         it is drawn through the cache
//   --level N, --frame T, --channel C
//                         the level, time point and channel of a store
enum PagingOptionGroup : unsigned {
    kCacheMemoryOption = 1u << 0,
    kBudgetOption = 1u << 1,
    kDenseMemoryOption = 1u << 2,
    kStoreImageOptions = 1u << 3,
    kAllPagingOptions = kCacheMemoryOption | kBudgetOption | kDenseMemoryOption | kStoreImageOptions,
};

// When args[i] is one of the options given, its value goes into the request,
// i moves onto the value and the result is true; otherwise nothing changes
// and the result is false. A bad value throws std::invalid_argument naming
// the option.
bool parsePagingOption(const std::vector<std::string>& args, std::size_t& i, DrawingRequest& request,
                       unsigned groups = kAllPagingOptions);

// "256M" as 256 * 2^20 bytes; throws std::invalid_argument naming the option
// for anything but a positive whole number with an optional K, M or G.
std::uint64_t parseByteCount(const std::string& option, const std::string& text);

// The lines of --help that describe them, indented as the commands' own option lines are.
std::string pagingOptionsUsage();
