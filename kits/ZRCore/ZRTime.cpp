/*
 * Formats a number of seconds as clock text, with an hours field only when needed.
 */
#include "ZRCore/ZRTime.h"

#include <cmath>
#include <cstdio>

namespace ZRTime {

std::string localizedTimeString(double seconds) {
    // NaN and infinities become zero; converting them to an integer would be undefined.
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long rest = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
    }
    return text;
}

}  // namespace ZRTime
