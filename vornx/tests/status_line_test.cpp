/*
 * Checks the text of a progress line, how often it may be redrawn, when an erase has something to
 * remove, and how the line is cut to the terminal's width. Time comes in as points counted from
 * t0, so the timing tests run without sleeping.
 */
#include "vornx/status_line.hpp"

#include <gtest/gtest.h>

namespace vornx {
namespace {

using std::chrono::milliseconds;

TEST(StatusText, CountsAndTime) {
  // The running count is the smaller of the last field and what is left to do: 40 - 12 = 28 is
  // under 200, 400 - 12 = 388 is held at 20, and 3 - 3 leaves 0.
  Progress p{40, 10, 2, 200};
  EXPECT_EQ(statusText(p, milliseconds(3240)), "[12/40] 10 ok, 2 failed, 28 running, 3.2s");
  p = Progress{400, 10, 2, 20};
  EXPECT_EQ(statusText(p, milliseconds(0)), "[12/400] 10 ok, 2 failed, 20 running, 0.0s");
  p = Progress{3, 2, 1, 20};
  EXPECT_EQ(statusText(p, milliseconds(61000)), "[3/3] 2 ok, 1 failed, 0 running, 61.0s");
}

TEST(StatusLine, AtMostTenTimesASecondAndErasedOnlyWhenShown) {
  const StatusLine::Clock::time_point t0{};
  StatusLine line(t0);
  const Progress p{4, 1, 0, 2};
  EXPECT_EQ(line.erase(), "");  // nothing shown yet
  EXPECT_EQ(line.redraw(p, t0 + milliseconds(5), 0), "\r\033[K[1/4] 1 ok, 0 failed, 2 running, 0.0s");
  EXPECT_EQ(line.redraw(p, t0 + milliseconds(50), 0), "");
  EXPECT_EQ(line.nextRedraw(), t0 + milliseconds(105));
  EXPECT_EQ(line.erase(), "\r\033[K");
  EXPECT_EQ(line.erase(), "");
  // Erased for other output, it comes back no sooner than its next turn.
  EXPECT_EQ(line.redraw(p, t0 + milliseconds(60), 0), "");
  EXPECT_NE(line.redraw(p, t0 + milliseconds(105), 0), "");
  int drawn = 0;
  // The draw at 105 ms puts the next turn at 205 ms, so the loop draws at 205, 305 and so on up to
  // 1105.
  for (int ms = 106; ms < 1106; ++ms) {
    if (!line.redraw(p, t0 + milliseconds(ms), 0).empty()) ++drawn;
  }
  EXPECT_EQ(drawn, 10);
}

TEST(StatusLine, CutToTheTerminalLeavingItsLastColumnFree) {
  const StatusLine::Clock::time_point t0{};
  const Progress p{4, 1, 0, 2};
  struct Case {
    size_t columns;
    std::string shown;
  };
  const Case cases[] = {
      {0, "[1/4] 1 ok, 0 failed, 2 running, 0.0s"},  // width unknown: whole
      {80, "[1/4] 1 ok, 0 failed, 2 running, 0.0s"},
      {38, "[1/4] 1 ok, 0 failed, 2 running, 0.0s"},  // 37 columns and one free
      {37, "[1/4] 1 ok, 0 failed, 2 running, 0.0"},
      {12, "[1/4] 1 ok,"},
      {1, ""},
  };
  for (const Case& c : cases) {
    StatusLine line(t0);
    EXPECT_EQ(line.redraw(p, t0, c.columns), "\r\033[K" + c.shown) << c.columns;
  }
  // Resized between two redraws: each takes the width it is given.
  StatusLine line(t0);
  EXPECT_EQ(line.redraw(p, t0, 6), "\r\033[K[1/4]");
  // A redraw is due exactly kRedrawEvery after the last one, not a tick later.
  EXPECT_EQ(line.redraw(p, t0 + kRedrawEvery, 3), "\r\033[K[1");
}

}  // namespace
}  // namespace vornx
