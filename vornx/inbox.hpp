#pragma once
// What reaches vornx's main thread while hosts run: pieces of output (from the loop threads, as
// the run's output observer) and each host's record (from the thread that takes them from the
// run), in the order they happened. The loops never wait on the main thread's writing: a slow
// terminal or pipe holds up no host and no deadline.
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
  // `addresses` as the run's plan lists them: a piece is told by its host's index.
  explicit Inbox(const std::vector<std::string>& addresses);

  void onOutput(std::string_view address, vorn::Stream stream, std::string_view bytes) override;
  void post(vorn::result r);
  // No more events will come.
  void close();

  // Everything that came, in order; waits until something has, the inbox is closed or `until`
  // has passed. `closed` tells that nothing more will ever come.
  struct Taken {
    std::deque<Event> events;
    bool closed = false;
  };
  Taken take(std::chrono::steady_clock::time_point until);

  // The index of an address of the plan.
  uint32_t indexOf(std::string_view address) const;

 private:
  const std::vector<std::string> addresses_;  // a copy: the views below are on it
  std::unordered_map<std::string_view, uint32_t> index_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
  bool closed_ = false;
};

}  // namespace vornx
