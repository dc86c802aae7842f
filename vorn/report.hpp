#pragma once
// The report: result lines as hosts finish, or one JSON array at the end. Its pieces have files
// of their own: the time forms, the result text, the result line and the JSON encoding.
#include "core/result.hpp"
#include "vorn/report_json.hpp"
#include "vorn/report_options.hpp"
#include "vorn/result_line.hpp"
#include "vorn/result_text.hpp"
#include "vorn/time_format.hpp"

namespace vorn {

// Takes exactly `total` results (one per address) from `rc`, filters, numbers and prints them
// to opts.out, then closes the destination.
void writeReport(ReportOptions& opts, size_t total, ResultQueue& rc);

// Whether the filter lets a result with this success flag through.
bool admits(::vorn::ResultType filter, bool success);

}  // namespace vorn
