// Narrowing for the numbers a config value yields.
#pragma once

#include <cfloat>
#include <cmath>

// True, and out set to the nearest float, when value is finite and within the
// float range. Infinite and NaN tunables would poison every camera position
// computed from them, and narrowing an out-of-range double is undefined.
inline bool NarrowToFiniteFloat(double value, float& out) {
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
    out = static_cast<float>(value);
    return true;
}
