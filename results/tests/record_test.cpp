// Elapsed time between moments: exact where 64-bit nanoseconds overflow, zero for vorn's zero time.
#include "results/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace results {
namespace {

// The last two cases take the path that splits off whole seconds: 9,000,000,000 less
// -9,000,000,000 gives 18,000,000,000, and 0.25 less -0.5 gives 0.75. The third case crosses 1970
// without overflowing.
TEST(SecondsBetween, NeverOverflows) {
  struct Case {
    int64_t from, to;
    double want;
  };
  const std::vector<Case> cases = {
      {0, 1'500'000'000, 1.5},
      {1'500'000'000, 0, -1.5},
      {-250'000'000, 250'000'000, 0.5},
      // Years 1684 and 2255: further apart than 64 bits of nanoseconds.
      {-9'000'000'000'000'000'000, 9'000'000'000'000'000'000, 18'000'000'000.0},
      {-9'000'000'000'500'000'000, 9'000'000'000'250'000'000, 18'000'000'000.75},
      {9'000'000'000'250'000'000, -9'000'000'000'500'000'000, -18'000'000'000.75},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(secondsBetween(c.from, c.to), c.want) << c.from << " to " << c.to;
  }
}

// The zero time carries nanos 0, so only its flag tells it from 1970: without the flag check, zero
// to end would give 3.25 seconds and start to zero would give -1.
TEST(Seconds, ZeroWhenEitherEndIsTheZeroTime) {
  const Moment zero{0, true};
  const Moment start{1'000'000'000, false}, end{3'250'000'000, false};
  struct Case {
    Moment start, end;
    double want;
  };
  const std::vector<Case> cases = {
      {start, end, 2.25},
      {zero, end, 0},
      {start, zero, 0},
      {zero, zero, 0},
  };
  for (const Case& c : cases) {
    Record r;
    r.start = c.start;
    r.end = c.end;
    EXPECT_DOUBLE_EQ(seconds(r), c.want) << c.start.zero << c.end.zero;
  }
}

}  // namespace
}  // namespace results
