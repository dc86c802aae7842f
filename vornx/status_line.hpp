#pragma once
// The status line on a terminal's standard error while hosts run:
// "[12/40] 10 ok, 2 failed, 28 running, 3.2s", redrawn at most ten times a second and erased at
// the end, so that nothing of it stays in the terminal or reaches a file. It is cut to the
// terminal's width: erasing clears one row only, so a line that wrapped would leave a copy.
#include <chrono>
#include <cstddef>
#include <string>

namespace vornx {

struct Progress {
  size_t total = 0;
  size_t succeeded = 0;
  size_t failed = 0;
  size_t parallel = 1;  // how many hosts run at once while enough are left
  size_t done() const { return succeeded + failed; }
  size_t running() const;
};

// The line's text for this progress after `elapsed`.
std::string statusText(const Progress& p, std::chrono::steady_clock::duration elapsed);

inline constexpr std::chrono::milliseconds kRedrawEvery{100};

// What to write to the terminal, and when; the caller writes it. Only used when standard error is
// a terminal.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StatusLine(Clock::time_point start) : start_(start) {}

  // The bytes that draw the line anew, or nothing when it was drawn less than kRedrawEvery ago
  // (also when it has been erased since: output that keeps coming does not make it flicker).
  // `columns` is the terminal's width, read anew for each redraw (it may have been resized);
  // 0 when unknown, and the line is not cut. The last column stays free: a terminal that
  // wraps as soon as it is written would move the cursor to the next row.
  std::string redraw(const Progress& p, Clock::time_point now, size_t columns);
  // The bytes that erase the line, when it is shown: before other output and at the end.
  std::string erase();
  // When the next redraw is due.
  Clock::time_point nextRedraw() const { return drawnAt_ + kRedrawEvery; }

 private:
  Clock::time_point start_;
  Clock::time_point drawnAt_{};
  bool drawn_ = false;  // ever
  bool shown_ = false;  // now
};

}  // namespace vornx
