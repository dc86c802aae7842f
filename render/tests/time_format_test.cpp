// The report's forms of time: elapsed-time rounding on the monotonic clock, the local date and
// time, RFC 3339 in every kind of zone.
#include "render/time_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "record_fixtures.hpp"

namespace vorn {
namespace {

using namespace std::chrono;
using namespace fixtures;

// ---------------------------------------------------------------------------------------------
// Elapsed time

TEST(ReportTook, RoundsHalfToEven) {
  struct Case {
    int64_t nanos;
    std::string want;
  };
  // Exact halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, 3.5 and 4.5 both
  // give 4. One nanosecond above a half already rounds up. The last rows show that seconds are not
  // carried into minutes or hours.
  const std::vector<Case> cases = {
      {0, "0s"},
      {1, "0s"},
      {400'000'000, "0s"},
      {499'999'999, "0s"},
      {500'000'000, "0s"},
      {500'000'001, "1s"},
      {999'999'999, "1s"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "2s"},
      {2'500'000'000, "2s"},
      {3'400'000'000, "3s"},
      {3'500'000'000, "4s"},
      {4'500'000'000, "4s"},
      {59'600'000'000, "60s"},
      {3'600'000'000'000, "3600s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTook(nanoseconds(c.nanos)), c.want) << c.nanos << " ns";
  }
}

TEST(ReportTook, UsesMonotonicReadingsOnly) {
  // makeResult puts the 2.5 seconds on the monotonic clock alone; both wall times start out equal.
  result r = makeResult("h", true, 0, "", 2'500'000'000);
  // The wall clock went back an hour during the run; the elapsed time must not notice.
  r.EndTime.wall = r.StartTime.wall - hours(1);
  EXPECT_EQ(elapsed(r.StartTime, r.EndTime), nanoseconds(2'500'000'000));
  EXPECT_EQ(formatTook(elapsed(r.StartTime, r.EndTime)), "2s");
}

// ---------------------------------------------------------------------------------------------
// Clock forms in the local zone

TEST(ReportTime, DateTimeSuffixInLocalZone) {
  struct Case {
    const char* tz;
    int64_t secs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"UTC", 1709967902, "2024-03-09 07:05:02"},
      {"UTC", kBaseWall, "2024-03-09 16:00:00"},
      {"Asia/Kolkata", kBaseWall, "2024-03-09 21:30:00"},
      {"America/St_Johns", kBaseWall, "2024-03-09 12:30:00"},
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"UTC", -1, "1969-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    // Lives for one row: the previous TZ is back before the next row saves and replaces it.
    ScopedTz tz(c.tz);
    // The added 0.999 s must be cut off, not rounded up. In the row with -1 it makes the time
    // 0.001 s before the epoch, which has to floor to 23:59:59; truncating toward zero would show
    // 1970.
    EXPECT_EQ(formatDateTime(wallAt(c.secs, 999'000'000)), c.want) << c.tz << " " << c.secs;
  }
}

TEST(ReportTime, Rfc3339Table) {
  struct Case {
    const char* tz;
    int64_t secs;
    int64_t nanos;
    std::string want;
  };
  // Fractions lose trailing zeros but keep leading ones, so 100'000 ns is .0001. In POSIX zone
  // strings the sign is reversed: `-5:30` lies east of UTC and prints as +05:30. With 0:53:28 the
  // clock time still includes the 28 seconds, 16:53:28, while the printed offset stops at +00:53.
  // Z follows from an offset of zero, whatever the zone is called.
  const std::vector<Case> cases = {
      {"UTC", kBaseWall, 0, "2024-03-09T16:00:00Z"},
      {"UTC", kBaseWall, 120'000'000, "2024-03-09T16:00:00.12Z"},
      {"UTC", kBaseWall, 1, "2024-03-09T16:00:00.000000001Z"},
      {"UTC", kBaseWall, 999'999'999, "2024-03-09T16:00:00.999999999Z"},
      {"UTC", kBaseWall, 100'000, "2024-03-09T16:00:00.0001Z"},
      {"UTC", -1, 500'000'000, "1969-12-31T23:59:59.5Z"},
      {"Asia/Kolkata", kBaseWall, 0, "2024-03-09T21:30:00+05:30"},
      {"Asia/Kolkata", kBaseWall, 120'000'000, "2024-03-09T21:30:00.12+05:30"},
      // Newfoundland: standard time in March, summer time in July.
      {"America/St_Johns", kBaseWall, 0, "2024-03-09T12:30:00-03:30"},
      {"America/St_Johns", 1720000000, 0, "2024-07-03T07:16:40-02:30"},
      // POSIX zone strings: offsets with seconds lose the seconds, in both directions.
      {"<+0530>-5:30", kBaseWall, 0, "2024-03-09T21:30:00+05:30"},
      {"<-0930>9:30", kBaseWall, 0, "2024-03-09T06:30:00-09:30"},
      {"<+005328>-0:53:28", kBaseWall, 0, "2024-03-09T16:53:28+00:53"},
      {"<-002521>0:25:21", kBaseWall, 0, "2024-03-09T15:34:39-00:25"},
      {"<+00>0", kBaseWall, 0, "2024-03-09T16:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(formatRfc3339(wallAt(c.secs, c.nanos)), c.want) << c.tz;
  }
}

TEST(ReportTime, ZeroTimeIsYearOneUtcInAnyZone) {
  // Zones on both sides of UTC: converting the zero time to local time would shift it and change
  // the suffix in two of the three.
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns"}) {
    ScopedTz tz(zone);
    EXPECT_EQ(formatRfc3339(Timestamp{}), "0001-01-01T00:00:00Z") << zone;
  }
}

}  // namespace
}  // namespace vorn
