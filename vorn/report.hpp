#pragma once
// The report: result lines as hosts finish, or one JSON array at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "common/sync.hpp"
#include "vorn/config.hpp"
#include "vorn/result.hpp"

namespace vorn {

using ResultQueue = common::BoundedQueue<result>;

// Takes exactly one result per address from `rc`, filters, numbers and prints them to
// cfg.outWriter, then closes the destination.
void wait(vorn& cfg, ResultQueue& rc);

}  // namespace vorn
