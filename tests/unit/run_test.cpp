// Limits given in seconds become durations without overflow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core/duration_limit.hpp"

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(LimitDuration, FitsOrSaturates) {
  const int64_t longestSeconds = vorn::kLongestLimit / seconds(1);  // 4611686018
  const struct {
    int64_t seconds;
    nanoseconds want;
  } cases[] = {
      {INT64_MIN, nanoseconds::zero()},
      {-1, nanoseconds::zero()},
      {0, nanoseconds::zero()},
      {1, seconds(1)},
      {10, seconds(10)},
      {60, seconds(60)},
      {longestSeconds - 1, seconds(longestSeconds - 1)},
      {longestSeconds, vorn::kLongestLimit},
      {9223372036, vorn::kLongestLimit},  // * 1e9 still fits, but not added to a clock reading
      {9223372037, vorn::kLongestLimit},  // * 1e9 overflows
      {INT64_MAX / 1000, vorn::kLongestLimit},
      {INT64_MAX, vorn::kLongestLimit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::limitDuration(c.seconds), c.want) << c.seconds;
  }
}

TEST(LimitDuration, LongestLimitFitsAfterAnyMonotonicReading) {
  // A deadline is a monotonic reading plus the limit; readings are time since boot.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  vorn::limitDuration(INT64_MAX));
  EXPECT_GT(deadline, now);
  EXPECT_GT(deadline - now, std::chrono::hours(24 * 365 * 100));
}

}  // namespace
