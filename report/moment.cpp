/*
 * Converts timestamp text to nanoseconds since 1970, and such a count back to readable UTC.
 * parseMoment moves one position through the text with digits and expect, checks each field's
 * range, and only then does the calendar arithmetic. That arithmetic is all on integers, so the
 * machine's own time zone plays no part.
 */
#include "report/moment.hpp"

#include <cstdio>
#include <limits>

namespace vornreport {

using results::Moment;

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), after H. Hinnant.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January 2000 belongs to 1999.
  y -= m <= 2;
  // An era is 400 years or 146097 days; the adjustment makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the first two terms add up to 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The civil date of a day counted from 1970-01-01, after H. Hinnant.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 10 and 11 are January and February, for which the next line adds the
  // year back.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs a month from 1 to 12; parseMoment tests that earlier in the same condition.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int64_t> digits(std::string_view s, size_t& pos, size_t width) {
  if (s.size() - pos < width) return std::nullopt;
  int64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += width;
  return v;
}

// Leaves `pos` alone on a mismatch, so parseMoment can look for 'Z' first and then for a sign.
bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Moment> parseMoment(std::string_view s) {
  // Taken first, because the year 1 lies outside the range checked below.
  if (s == "0001-01-01T00:00:00Z") return Moment{0, true};
  size_t p = 0;
  auto year = digits(s, p, 4);
  if (!year || !expect(s, p, '-')) return std::nullopt;
  auto month = digits(s, p, 2);
  if (!month || !expect(s, p, '-')) return std::nullopt;
  auto day = digits(s, p, 2);
  if (!day || !expect(s, p, 'T')) return std::nullopt;
  auto hour = digits(s, p, 2);
  if (!hour || !expect(s, p, ':')) return std::nullopt;
  auto minute = digits(s, p, 2);
  if (!minute || !expect(s, p, ':')) return std::nullopt;
  auto second = digits(s, p, 2);
  if (!second) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > daysInMonth(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  int64_t frac = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t n = 0;
    // Stops after nine digits; a tenth is then met where the zone should be and fails the parse.
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && n < 9) {
      frac = frac * 10 + (s[p] - '0');
      ++p;
      ++n;
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" becomes 500000000.
    for (; n < 9; ++n) frac *= 10;
  }
  int64_t offset = 0;
  if (expect(s, p, 'Z')) {
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const int sign = s[p] == '-' ? -1 : 1;
    ++p;
    auto oh = digits(s, p, 2);
    if (!oh || !expect(s, p, ':')) return std::nullopt;
    auto om = digits(s, p, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Subtracted below: 12:00 at +02:00 is 10:00 UTC.
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  const int64_t secs =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + *second - offset;
  // One second short of the limit, which leaves room for adding the fraction.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
  if (secs > kMax || secs < -kMax) return std::nullopt;
  return Moment{secs * kNanosPerSecond + frac, false};
}

std::string formatUtc(int64_t nanos) {
  int64_t secs = nanos / kNanosPerSecond;
  // Division truncates toward zero, so times before 1970 need rounding down: -1 ns belongs to
  // 23:59:59 on 1969-12-31.
  if (nanos % kNanosPerSecond < 0) --secs;
  int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

}  // namespace vornreport
