/*
 * Turns the two readings of a Timestamp into the report's text. Durations come from the monotonic
 * reading, through elapsed and then formatTook. Dates come from the wall reading: split floors it
 * to whole seconds, localTm converts those to the process's local zone, and the formatters print
 * the fields. The zero flag is tested before this path, so a zero time gets fixed text that no
 * zone can shift.
 */
#include "render/time_format.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace vorn {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Whole seconds (floored, so times before 1970 keep a non-negative fraction) and nanoseconds.
struct SplitTime {
  time_t seconds;
  int64_t nanos;
};

SplitTime split(const Timestamp& t) {
  int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t frac = ns % kNanosPerSecond;
  // Division truncates toward zero, so -500'000'000 ns gives 0 and -500'000'000. This turns it
  // into second -1 plus 500'000'000 ns.
  if (frac < 0) {
    frac += kNanosPerSecond;
    secs -= 1;
  }
  return {static_cast<time_t>(secs), frac};
}

std::tm localTm(time_t secs) {
  std::tm tm{};
  // If the local conversion fails, the time is shown in UTC, where the offset is 0 and RFC 3339
  // output ends in Z.
  if (localtime_r(&secs, &tm) == nullptr) gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::chrono::nanoseconds elapsed(const Timestamp& start, const Timestamp& end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end.mono - start.mono);
}

std::string formatTook(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Whole seconds plus the fraction, so that long durations keep their nanoseconds.
  const int64_t whole = ns / kNanosPerSecond;
  const double seconds =
      static_cast<double>(whole) + static_cast<double>(ns % kNanosPerSecond) / 1e9;
  // printf rounds the exact binary value, halves to even under the default rounding mode.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0fs", seconds);
  return buf;
}

std::string formatDateTime(const Timestamp& t) {
  if (t.isZero) return "0001-01-01 00:00:00";
  const std::tm tm = localTm(split(t).seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string formatRfc3339(const Timestamp& t) {
  if (t.isZero) return "0001-01-01T00:00:00Z";
  const SplitTime st = split(t);
  const std::tm tm = localTm(st.seconds);
  char buf[96];
  int len = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(len));
  // Nine padded digits keep leading zeros: 120'000'000 becomes .120000000 and is cut to .12. The
  // test for zero matters, since otherwise the whole fraction would be stripped and a bare dot
  // left.
  if (st.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(st.nanos));
    std::string_view frac(buf);
    while (frac.back() == '0') frac.remove_suffix(1);
    out.append(frac);
  }
  // Seconds east of UTC, at the moment shown, so summer time is included.
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // Seconds of the offset are dropped, not rounded.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    // The sign comes from the offset because `minutes` is absolute: -12600 s gives 210 minutes and
    // prints -03:30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out.append(buf);
  }
  return out;
}

}  // namespace vorn
