#pragma once
// The report: result lines as hosts finish, or one JSON array at the end.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/sync.hpp"
#include "vorn/config.hpp"
#include "vorn/result.hpp"

namespace vorn {

using ResultQueue = common::BoundedQueue<result>;

// Takes exactly one result per address from `rc`, filters, numbers and prints them to
// cfg.outWriter, then closes the destination.
void wait(vorn& cfg, ResultQueue& rc);

// The pieces of the report, pure apart from reading the local zone and the painting decision.

// Whether the filter lets a result with this success flag through.
bool admits(::vorn::resultType filter, bool success);

// Monotonic time from `start` to `end`.
std::chrono::nanoseconds elapsed(const Timestamp& start, const Timestamp& end);

// Elapsed time as whole seconds, "%.0fs": an exact half goes to the even neighbour.
std::string formatTook(std::chrono::nanoseconds d);

// The wall-clock reading in the local zone as "YYYY-MM-DD HH:MM:SS".
std::string formatDateTime(const Timestamp& t);

// The wall-clock reading in the local zone in RFC 3339 form with trimmed nanoseconds;
// the zero time is "0001-01-01T00:00:00Z".
std::string formatRfc3339(const Timestamp& t);

// The switches of the run record that shape a result line.
struct lineOptions {
  bool disableColor = false;
  bool oneLine = false;
  bool quiet = false;
  bool displayDT = false;
};

// The text-mode line of an admitted record, newline included. `r.Result` is taken as it stands
// (the caller has already emptied it under quiet).
std::string resultLine(const result& r, const lineOptions& o);

// Appends `s` as a JSON string literal: HTML-safe escapes, each invalid UTF-8 byte as U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// The compact JSON array of the records, without the trailing newline.
std::string encodeResults(const std::vector<result>& results);

}  // namespace vorn
