#pragma once
// The host record: one host's outcome, as carried from the execution to the report.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/sync.hpp"
#include "core/host_output.hpp"

namespace vorn {

// A moment with both a wall-clock reading (printed, in the local zone) and a monotonic
// reading (used for elapsed times). The default value is the zero time.
struct Timestamp {
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point mono{};
  bool isZero = true;

  static Timestamp now() {
    return Timestamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now(), false};
  }
};

// Filled by finishRecord (core/host_outcome.hpp), every field but `Id`. What Success and
// ExitCode mean together is in core/outcome_table.hpp.
struct result {
  // Set by the report, not by the host: it numbers the records it admits (after its filter) in
  // the order it takes them, from 1; 0 until then.
  int64_t Id = 0;
  std::string Address;
  bool Success = false;
  int64_t ExitCode = 0;
  // What the command wrote, its streams apart, and the tool's own words; can be large: moved
  // along, never copied. How it is shown is the front end's choice.
  HostOutput Result;
  Timestamp StartTime;
  Timestamp ConnectTime;
  Timestamp EndTime;
};

// Records on their way from the hosts to the report, in the order the hosts finish.
using ResultQueue = common::BoundedQueue<result>;

}  // namespace vorn
