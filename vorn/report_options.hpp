#pragma once
// How the report is written: the report's part of a run's settings.
#include <cstdint>

#include "common/fd.hpp"
#include "vorn/result_line.hpp"

namespace vorn {

enum class ResultType : uint8_t { resultDefault = 0, resultSuccess = 1, resultFailure = 2 };

struct ReportOptions {
  ResultType resultType = ResultType::resultDefault;  // which records are shown
  bool json = false;
  LineOptions line;
  // Destination of the report: standard output (fd 1) or the opened output file.
  common::UniqueFd out;
};

}  // namespace vorn
