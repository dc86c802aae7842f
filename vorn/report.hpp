#pragma once
// The report: result lines as hosts finish, or one JSON array at the end.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sync.hpp"
#include "core/result.hpp"
#include "vorn/report_options.hpp"

namespace vorn {

// Takes exactly `total` results (one per address) from `rc`, filters, numbers and prints them
// to opts.out, then closes the destination.
void writeReport(ReportOptions& opts, size_t total, ResultQueue& rc);

// The pieces of the report, pure apart from reading the local zone and the painting decision.

// Whether the filter lets a result with this success flag through.
bool admits(::vorn::ResultType filter, bool success);

// Monotonic time from `start` to `end`.
std::chrono::nanoseconds elapsed(const Timestamp& start, const Timestamp& end);

// Elapsed time as whole seconds, "%.0fs": an exact half goes to the even neighbour.
std::string formatTook(std::chrono::nanoseconds d);

// The wall-clock reading in the local zone as "YYYY-MM-DD HH:MM:SS".
std::string formatDateTime(const Timestamp& t);

// The wall-clock reading in the local zone in RFC 3339 form with trimmed nanoseconds;
// the zero time is "0001-01-01T00:00:00Z".
std::string formatRfc3339(const Timestamp& t);

// Receives a report's bytes piece by piece; a piece is valid only during the call.
using PieceSink = std::function<void(std::string_view)>;

// The text-mode line of an admitted record, newline included, handed to `put` in order: small
// texts of its own and views of the record's output, which is never copied. `r.Result` is taken
// as it stands (the caller has already emptied it under quiet).
void writeResultLine(const result& r, const LineOptions& o, const PieceSink& put);

// The same line in one string.
std::string resultLine(const result& r, const LineOptions& o);

// Appends `s` as a JSON string literal: HTML-safe escapes, each invalid UTF-8 byte as U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// Called while a large text is being encoded, so that the caller can write `out` away and empty
// it before it grows with the text.
using SpillFn = std::function<void(std::string& out)>;

// The same for bytes kept in chunks; a UTF-8 sequence cut by a chunk boundary is judged whole, so
// the result equals that of the flat text. `spill`, when set, is called after each chunk.
void appendJsonString(std::string& out, const ChunkedBytes& s, const SpillFn& spill = {});

// Appends one record as a compact JSON object.
void appendResultJson(std::string& out, const result& r, const SpillFn& spill = {});

// The compact JSON array of the records, without the trailing newline.
std::string encodeResults(const std::vector<result>& results);

}  // namespace vorn
