#pragma once
// vorn's timestamps: RFC 3339 with up to nine fractional digits and a zone ("Z" or +hh:mm).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "results/record.hpp"

namespace vornreport {

// The moment, or nothing when the text is not such a timestamp or lies outside 1678..2261
// (the range of 64-bit nanoseconds). "0001-01-01T00:00:00Z" is the zero time.
std::optional<results::Moment> parseMoment(std::string_view text);

// The moment in UTC to the second: "2026-12-17 10:00:00 UTC".
std::string formatUtc(int64_t nanos);

}  // namespace vornreport
