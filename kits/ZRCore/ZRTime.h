#pragma once

#include <string>

namespace ZRTime {

// A span of time as a clock reads: "4:05" under an hour, "1:04:05" from an
// hour on. Negative spans read as zero; parts of a second are dropped.
std::string localizedTimeString(double seconds);

}  // namespace ZRTime
