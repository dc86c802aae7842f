#pragma once
// What reaches vornx's main thread while hosts run: pieces of output (from the loop threads, as
// the run's output observer) and each host's record (from the thread that takes them from the
// run), in the order they happened. The loops never wait on the main thread's writing: a slow
// terminal or pipe holds up no host and no deadline.
//
// The output waiting here is bounded: once it reaches the limit, every host that sends more is
// held (it is not read, so SSH flow control stops it on its host) until the main thread has taken
// what waits. What the main thread holds is at most one take; so output in vornx's memory stays
// under twice the limit, plus at most one SSH packet (32 KiB) per host that was not yet held.
// Records are never held back: each host has exactly one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/output_observer.hpp"
#include "core/result.hpp"

namespace vornx {

struct Piece {
  uint32_t host;  // index into the run's addresses
  vorn::Stream stream;
  std::string bytes;
};

using Event = std::variant<Piece, vorn::result>;

class Inbox : public vorn::OutputObserver {
 public:
  static constexpr size_t kOutputLimit = size_t{8} << 20;

  // `addresses` as the run's plan lists them: a piece is told by its host's index.
  explicit Inbox(const std::vector<std::string>& addresses, size_t outputLimit = kOutputLimit);

  vorn::OutputFlow onOutput(std::string_view address, vorn::Stream stream,
                            std::string_view bytes) override;
  void post(vorn::result r);
  // No more events will come.
  void close();

  // Everything that came, in order; waits until something has, the inbox is closed or `until`
  // has passed. `closed` tells that nothing more will ever come.
  struct Taken {
    std::deque<Event> events;
    bool closed = false;
    // Hosts were held since the last take: the run must be told to let them read on
    // (FleetRun::resumeHeldOutput), now that there is room.
    bool resumeHeld = false;
  };
  Taken take(std::chrono::steady_clock::time_point until);

  // The index of an address of the plan.
  uint32_t indexOf(std::string_view address) const;

 private:
  const std::vector<std::string> addresses_;  // a copy: the views below are on it
  std::unordered_map<std::string_view, uint32_t> index_;
  std::mutex mu_;
  std::condition_variable arrived_;
  const size_t outputLimit_;
  std::deque<Event> events_;
  size_t outputBytes_ = 0;  // of the pieces in events_
  bool held_ = false;
  bool closed_ = false;
};

}  // namespace vornx
