#pragma once
// Which host starts next: the addresses in list order, at most `parallel` running at once,
// and, with a pause, groups of `parallel` hosts (counted by hosts started) separated by it.
// On cancellation every host not yet started is handed back at once, never to be dialled.
// Any thread may call it; the loops call it when a host finishes, the pause timer when the
// pause ends.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  struct Ticket {
    uint64_t id;  // 1 for the first address
    const std::string* address;
  };
  struct Admitted {
    std::vector<Ticket> start;              // to start now, in this order
    std::optional<Clock::time_point> wake;  // a pause began: call admit() again then
  };

  // `addresses` outlives the admission. A pause of zero means none.
  Admission(const std::vector<std::string>& addresses, int64_t parallel,
            std::chrono::nanoseconds pause);

  // Takes every host that may start at `now`.
  Admitted admit(Clock::time_point now);
  // A host admitted earlier has finished; its slot is free. Then admit() again.
  void release();
  // Ends admission: the hosts never admitted, for their killed records.
  std::vector<Ticket> cancel();

 private:
  std::mutex mu_;
  const std::vector<std::string>& addresses_;
  const int64_t parallel_;
  const std::chrono::nanoseconds pause_;
  size_t next_ = 0;
  int64_t running_ = 0;
  int64_t startedSincePause_ = 0;
  std::optional<Clock::time_point> pauseEnds_;
  bool cancelled_ = false;
};

}  // namespace vorn
