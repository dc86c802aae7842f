#pragma once
// Standard output and standard error as vornx writes them. Their reader may close its end or stop
// taking what comes. A closed end (EPIPE; vornx ignores SIGPIPE) or another failed write gives up
// the stream, not the process: the retry list and the status file are still written. A reader
// that takes nothing holds vornx up, as it should, until the run is interrupted: from then on
// a write goes on for kInterruptGrace at most and what is left of it is dropped; one begun after
// the grace (the summary) gets kLastChance. So a signal ends vornx promptly whatever the reader
// does.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/fd.hpp"

namespace vornx {

inline constexpr std::chrono::milliseconds kInterruptGrace{1000};
inline constexpr std::chrono::milliseconds kLastChance{100};

// When the waiting for readers ends: never before the run is interrupted, kInterruptGrace after
// vornx first sees that it has been. Shared by standard output and standard error, so that the
// two together never hold vornx up for longer than that.
class Interruption {
 public:
  using Clock = std::chrono::steady_clock;
  // `signalled` tells whether a cancelling signal has come; it is asked for each slice of a
  // write, so it must be cheap. Unset, the run is never interrupted.
  explicit Interruption(std::function<bool()> signalled) : signalled_(std::move(signalled)) {}

  // The time writing must end by, once the run has been interrupted.
  std::optional<Clock::time_point> deadline();

 private:
  std::function<bool()> signalled_;
  std::optional<Clock::time_point> deadline_;
};

class StreamWriter {
 public:
  StreamWriter(int fd, Interruption& interruption);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Writes all of `data`: true when it was. False once the stream is given up; nothing more is
  // written to it then.
  bool write(std::string_view data);
  bool open() const { return open_; }
  // Why the stream was given up: the error of the write that failed, or 0 when its reader did
  // not take what was left in time after an interruption.
  int error() const { return error_; }

 private:
  void giveUp(int error);
  ssize_t writeSome(std::string_view data);

  // How a write that may wait for the reader is kept from blocking, so that vornx waits for
  // room itself, in steps short enough to notice an interruption.
  enum class Way {
    whole,        // a file or a device that does not wait: written at once
    nonBlocking,  // a pipe reopened as an open file of our own that does not block, or a file
                  // left non-blocking by whoever started us: written as far as it takes
    socket,       // sent without waiting
    slices,       // a terminal (or a pipe that cannot be reopened): polled, then a slice that fits
  };
  int fd_;
  common::UniqueFd own_;  // the pipe reopened
  Way way_;
  Interruption& interruption_;
  bool open_ = true;
  int error_ = 0;
};

}  // namespace vornx
