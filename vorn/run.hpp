#pragma once
// Fan-out over all hosts under the concurrency limit, pacing, cancellation by signal.
#include <chrono>
#include <cstdint>

#include "common/expected.hpp"
#include "vorn/config.hpp"

namespace vorn {

// Runs every host of the record and prints the report; returns when the report is complete.
// Fails, before any host is contacted, only when the run cannot be set up (no descriptor or
// thread for its loops or its signal watcher).
common::Status run(RunRecord& cfg);

// The longest deadline or pause: 146 years, half of what a nanosecond count holds, so that a
// monotonic reading (time since boot) plus it still fits.
inline constexpr std::chrono::nanoseconds kLongestLimit{INT64_MAX / 2};

// A limit of `seconds` as a duration: longer ones than can be represented mean as long as can
// be represented (kLongestLimit); zero or less gives zero.
std::chrono::nanoseconds limitDuration(int64_t seconds);

}  // namespace vorn
