#pragma once
// The whole program over its arguments: options and defaults, the checks before any connection,
// the run on the host core (core/fleet_run.hpp), what is shown. Returns the exit status.
#include <string>
#include <vector>

namespace vornx {

constexpr int kAllSucceeded = 0;
constexpr int kSomeFailed = 1;
constexpr int kUnusable = 2;  // usage, configuration or a check before the run
constexpr int kInterrupted = 130;

int runVornx(const std::vector<std::string>& args);

}  // namespace vornx
