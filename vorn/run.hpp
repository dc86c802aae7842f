#pragma once
// Fan-out over all hosts under the concurrency limit, pacing, cancellation by signal.
#include "vorn/config.hpp"

namespace vorn {

// Runs every host of the record and prints the report; returns when the report is complete.
void run(vorn& cfg);

}  // namespace vorn
