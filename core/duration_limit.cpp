/*
 * Clamps the seconds before converting them, as a large count would overflow in nanoseconds.
 */
#include "core/duration_limit.hpp"

namespace vorn {

std::chrono::nanoseconds limitDuration(int64_t seconds) {
  if (seconds <= 0) return std::chrono::nanoseconds::zero();
  if (seconds >= kLongestLimit / std::chrono::seconds(1)) return kLongestLimit;
  return std::chrono::seconds(seconds);
}

}  // namespace vorn
