#pragma once

// How voxel values of any type become the values w of data cells: through a
// window LOW..HIGH, by default the data's own finite range.
//
//   w = (v - low) / (high - low), clamped to 0..1, computed in double and
//   rounded once to float;
//   v at or below low, -inf and NaN give 0 (NaN is no value: it shows as
//   nothing); v at or above high and +inf give 1;
//   a flat window (low == high, e.g. the range of a volume of one value)
//   is a step: 0 up to low, 1 above it, so a flat volume is all 0.
//
// The Python module maps numpy arrays with these same functions, so the
// command line and Python give the same w bit for bit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

struct ValueWindow {
    double low = 0.0;
    double high = 1.0;
};

inline float mapToW(double value, const ValueWindow& window) {
    if (!(value > window.low)) return 0.0f;
    if (!(value < window.high)) return 1.0f;
    const double span = window.high - window.low;
    if (std::isfinite(span)) return float((value - window.low) / span);
    // A window wider than the largest double (-1e308 .. 1e308): halved, its
    // span is finite, and the quotient the same.
    return float((value / 2 - window.low / 2) / (window.high / 2 - window.low / 2));
}

// Maps count values of any real type to w.
template <typename T>
void mapToW(const T* values, std::size_t count, const ValueWindow& window, float* w) {
    for (std::size_t i = 0; i < count; ++i) w[i] = mapToW(double(values[i]), window);
}

// The smallest and largest finite value seen; empty until one is included.
struct ValueRange {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    bool empty() const { return low > high; }
    void include(double value) {
        if (!std::isfinite(value)) return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    void include(const ValueRange& other) {
        low = std::min(low, other.low);
        high = std::max(high, other.high);
    }
};

// The finite range of count values of any real type.
template <typename T>
ValueRange rangeOf(const T* values, std::size_t count) {
    ValueRange range;
    if constexpr (std::is_integral_v<T>) {
        if (count == 0) return range;
        T low = values[0], high = values[0];
        for (std::size_t i = 1; i < count; ++i) {
            low = std::min(low, values[i]);
            high = std::max(high, values[i]);
        }
        range.low = double(low);
        range.high = double(high);
    } else {
        for (std::size_t i = 0; i < count; ++i) range.include(double(values[i]));
    }
    return range;
}

// The default window: the data's range; 0..0 when no value is finite.
inline ValueWindow windowOf(const ValueRange& range) {
    if (range.empty()) return {0.0, 0.0};
    return {range.low, range.high};
}
