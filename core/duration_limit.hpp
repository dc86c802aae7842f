#pragma once
// A limit given in seconds as a duration the loops can add to a clock reading.
#include <chrono>
#include <cstdint>

namespace vorn {

// The longest deadline or pause: 146 years, half of what a nanosecond count holds, so that a
// monotonic reading (time since boot) plus it still fits.
inline constexpr std::chrono::nanoseconds kLongestLimit{INT64_MAX / 2};

// A limit of `seconds` as a duration: longer ones than can be represented mean as long as can
// be represented (kLongestLimit); zero or less gives zero.
std::chrono::nanoseconds limitDuration(int64_t seconds);

}  // namespace vorn
