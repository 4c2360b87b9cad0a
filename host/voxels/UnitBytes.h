#pragma once

#include <algorithm>
#include <cmath>

// The bytes the 8-bit textures hold: a unit value in 0..1 as 0..255, and a
// component of a unit gradient as 0.5 + 0.5 * g, which the shaders read
// back as texel * 2 - 1.

inline unsigned char unitByte(float unit) { return static_cast<unsigned char>(unit * 255.0f + 0.5f); }

// A non-finite component as 0.
inline unsigned char gradientByte(float g) {
    if (!std::isfinite(g)) g = 0.0f;
    return unitByte(0.5f + 0.5f * std::clamp(g, -1.0f, 1.0f));
}
