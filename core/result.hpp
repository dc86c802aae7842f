#pragma once
// One host's outcome, as carried from the execution to the report.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/sync.hpp"
#include "core/chunked_bytes.hpp"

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

struct result {
  int64_t Id = 0;
  std::string Address;
  bool Success = false;
  int64_t ExitCode = 0;
  ChunkedBytes Result;  // can be large: moved along, never copied
  Timestamp StartTime;
  Timestamp ConnectTime;
  Timestamp EndTime;
};

// Records on their way from the hosts to the report, in the order the hosts finish.
using ResultQueue = common::BoundedQueue<result>;

}  // namespace vorn
