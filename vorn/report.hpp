#pragma once
// The report: result lines as hosts finish, or one JSON array at the end. Its pieces have files
// of their own: the time forms, the result text and the JSON encoding (render/, shared with
// other front ends), and the result line.
#include "core/result.hpp"
#include "render/report_json.hpp"
#include "render/result_text.hpp"
#include "render/time_format.hpp"
#include "vorn/report_options.hpp"
#include "vorn/result_line.hpp"

namespace vorn {

// Takes exactly `total` results (one per address) from `rc`, filters, numbers and prints them
// to opts.out, then closes the destination.
void writeReport(ReportOptions& opts, size_t total, ResultQueue& rc);

// Whether the filter lets a result with this success flag through.
bool admits(::vorn::ResultType filter, bool success);

}  // namespace vorn
