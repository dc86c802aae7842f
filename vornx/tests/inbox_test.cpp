#include "vornx/inbox.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vornx {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Inbox, PiecesOfOneStreamInARowBecomeOneAndTheOrderIsKept) {
  Inbox inbox({"a", "b"});
  inbox.onOutput("a", vorn::Stream::standardOutput, "x");
  inbox.onOutput("a", vorn::Stream::standardOutput, "y");
  inbox.onOutput("a", vorn::Stream::standardError, "e");
  inbox.onOutput("b", vorn::Stream::standardOutput, "z");
  vorn::result r;
  r.Address = "a";
  inbox.post(std::move(r));
  inbox.onOutput("b", vorn::Stream::standardOutput, "w");
  Inbox::Taken t = inbox.take(Clock::now());
  ASSERT_EQ(t.events.size(), 5u);
  const auto piece = [&](size_t i) { return std::get<Piece>(t.events[i]); };
  EXPECT_EQ(piece(0).host, 0u);
  EXPECT_EQ(piece(0).bytes, "xy");
  EXPECT_EQ(piece(1).stream, vorn::Stream::standardError);
  EXPECT_EQ(piece(2).host, 1u);
  EXPECT_EQ(std::get<vorn::result>(t.events[3]).Address, "a");
  EXPECT_EQ(piece(4).bytes, "w");
  EXPECT_FALSE(t.closed);
}

TEST(Inbox, TakeWaitsForAnEventOrTheCloseOrItsTime) {
  Inbox inbox({"a"});
  EXPECT_TRUE(inbox.take(Clock::now() + std::chrono::milliseconds(10)).events.empty());
  std::thread loop([&] {
    inbox.onOutput("a", vorn::Stream::standardOutput, "late");
    inbox.close();
  });
  std::string got;
  bool closed = false;
  while (!closed) {
    Inbox::Taken t = inbox.take(Clock::now() + std::chrono::seconds(30));
    for (auto& e : t.events) got += std::get<Piece>(e).bytes;
    closed = t.closed;
  }
  loop.join();
  EXPECT_EQ(got, "late");
}

}  // namespace
}  // namespace vornx
