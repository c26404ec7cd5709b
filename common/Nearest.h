#pragma once
// Every conversion of a floating-point value to an integer rounds to the nearest
// integer with halves going to the even neighbour (2.5 -> 2, 3.5 -> 4).
#include <cmath>
#include <cstdint>
#include <limits>

#include <tyr/Error.h>

namespace tyr {

/// The value rounded to the nearest integer, halves to the even neighbour, as
/// a double (exact for any finite input).
inline double nearestValue(double v) noexcept {
    double r = std::round(v); // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return r;
}

/// The value rounded to the nearest integer, halves to the even neighbour, as a
/// 32-bit integer; a value outside the 32-bit range (or NaN)
/// raises tyr::OverflowError, as an integer conversion of the platform does.
inline int32_t nearest(double v) {
    if (std::isnan(v)) throw OverflowError();
    const double r = nearestValue(v);
    if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<int32_t>::max()))
        throw OverflowError();
    return static_cast<int32_t>(r);
}

} // namespace tyr
