#pragma once
// Fan-out over all hosts under the concurrency limit, pacing, cancellation by signal.
#include "common/expected.hpp"
#include "vorn/config.hpp"

namespace vorn {

// Runs every host of the record and prints the report; returns when the report is complete.
// Fails, before any host is contacted, only when the run cannot be set up (no descriptor or
// thread for its loops or its signal watcher).
common::Status run(RunRecord& cfg);

}  // namespace vorn
