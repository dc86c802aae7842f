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

TEST(Inbox, OutputPastTheLimitHoldsItsHostsUntilItIsTaken) {
  Inbox inbox({"a", "b"}, 100);
  EXPECT_EQ(inbox.onOutput("a", vorn::Stream::standardOutput, std::string(60, 'a')),
            vorn::OutputFlow::keepReading);
  // The piece that reaches the limit is kept, and its host held; so is every host after it.
  EXPECT_EQ(inbox.onOutput("b", vorn::Stream::standardError, std::string(40, 'b')),
            vorn::OutputFlow::hold);
  EXPECT_EQ(inbox.onOutput("a", vorn::Stream::standardOutput, "c"), vorn::OutputFlow::hold);
  vorn::result r;
  r.Address = "b";
  inbox.post(std::move(r));  // a record is never held back
  Inbox::Taken t = inbox.take(Clock::now());
  EXPECT_EQ(t.events.size(), 4u);
  EXPECT_TRUE(t.resumeHeld);
  // The room is back once taken; nothing was held since.
  EXPECT_EQ(inbox.onOutput("a", vorn::Stream::standardOutput, std::string(99, 'a')),
            vorn::OutputFlow::keepReading);
  EXPECT_FALSE(inbox.take(Clock::now()).resumeHeld);
}

TEST(Inbox, PiecesJoinOnlyUpToABoundedSize) {
  // Many small pieces of one host in a row join up, but one string never grows past the join
  // limit: a string grown piece by piece keeps up to twice its length as room.
  Inbox inbox({"a"});
  const std::string kib(1024, 'x');
  for (int i = 0; i < 1000; ++i) inbox.onOutput("a", vorn::Stream::standardOutput, kib);
  Inbox::Taken t = inbox.take(Clock::now());
  ASSERT_GT(t.events.size(), 1u);
  size_t total = 0;
  for (const Event& e : t.events) {
    const Piece& p = std::get<Piece>(e);
    EXPECT_LE(p.bytes.size(), size_t{64} << 10);
    total += p.bytes.size();
  }
  EXPECT_EQ(total, 1000 * kib.size());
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
