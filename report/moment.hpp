#pragma once
// vorn's timestamps: RFC 3339 with up to nine fractional digits and a zone ("Z" or +hh:mm).
#include <optional>
#include <string_view>

#include "report/record.hpp"

namespace vornreport {

// The moment, or nothing when the text is not such a timestamp or lies outside 1678..2261
// (the range of 64-bit nanoseconds). "0001-01-01T00:00:00Z" is the zero time.
std::optional<Moment> parseMoment(std::string_view text);

}  // namespace vornreport
