#pragma once
// The report's forms of time: elapsed seconds, the local date and time, RFC 3339.
#include <chrono>
#include <string>

#include "core/result.hpp"

namespace vorn {

// Monotonic time from `start` to `end`.
std::chrono::nanoseconds elapsed(const Timestamp& start, const Timestamp& end);

// Elapsed time as whole seconds, "%.0fs": an exact half goes to the even neighbour.
std::string formatTook(std::chrono::nanoseconds d);

// The wall-clock reading in the local zone as "YYYY-MM-DD HH:MM:SS".
std::string formatDateTime(const Timestamp& t);

// The wall-clock reading in the local zone in RFC 3339 form with trimmed nanoseconds;
// the zero time is "0001-01-01T00:00:00Z".
std::string formatRfc3339(const Timestamp& t);

}  // namespace vorn
