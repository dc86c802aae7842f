#pragma once
// Which hosts a run starts and how fast: the admission's part of a run's settings.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct AdmissionPlan {
  std::vector<std::string> addresses;  // each once, in the order they are started
  int64_t parallel = 1;                // at most this many running at once
  // With a pause, hosts start in groups of `parallel`, this long apart; zero means none.
  std::chrono::nanoseconds pause{0};
};

}  // namespace vorn
