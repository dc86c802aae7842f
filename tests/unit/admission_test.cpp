// Which host starts when: list order, the -p limit counted by hosts running, the pause counted
// by hosts started, and the cancellation handing back every host never started.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/admission.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = Admission::Clock;

std::vector<std::string> addresses(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("h" + std::to_string(i));
  return out;
}

std::vector<uint64_t> ids(const Admission::Admitted& a) {
  std::vector<uint64_t> out;
  for (const auto& t : a.start) out.push_back(t.id);
  return out;
}

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(Admission, StartsInListOrderUpToTheLimitThenOnePerFreedSlot) {
  auto list = addresses(5);
  Admission a(list, 2, 0s);
  auto first = a.admit(t0);
  EXPECT_EQ(ids(first), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(*first.start[1].address, "h2");
  EXPECT_FALSE(first.wake);
  EXPECT_TRUE(a.admit(t0).start.empty());  // no slot free
  a.release();
  EXPECT_EQ(ids(a.admit(t0)), (std::vector<uint64_t>{3}));
  a.release();
  a.release();
  EXPECT_EQ(ids(a.admit(t0)), (std::vector<uint64_t>{4, 5}));
  a.release();
  EXPECT_TRUE(a.admit(t0).start.empty());  // nobody left
}

TEST(Admission, LimitOfOneRunsTheHostsOneAfterAnother) {
  auto list = addresses(3);
  Admission a(list, 1, 0s);
  for (uint64_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(ids(a.admit(t0)), (std::vector<uint64_t>{id}));
    EXPECT_TRUE(a.admit(t0).start.empty());
    a.release();
  }
}

TEST(Admission, PauseFollowsEachFullGroupCountedByHostsStarted) {
  // -p 2 -I 5 over five hosts: 1 and 2 at once; 3 no earlier than 5 s after 2 was started and
  // only with a free slot; 4 as soon as a slot is free; 5 no earlier than 5 s after 4.
  auto list = addresses(5);
  Admission a(list, 2, 5s);
  auto first = a.admit(t0);
  EXPECT_EQ(ids(first), (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(first.wake);
  EXPECT_EQ(*first.wake, t0 + 5s);
  a.release();                                    // host 1 ends at once
  EXPECT_TRUE(a.admit(t0 + 4999ms).start.empty());  // still pausing
  auto third = a.admit(t0 + 5s);
  EXPECT_EQ(ids(third), (std::vector<uint64_t>{3}));
  EXPECT_FALSE(third.wake);
  EXPECT_TRUE(a.admit(t0 + 6s).start.empty());  // both slots taken
  a.release();
  auto fourth = a.admit(t0 + 7s);
  EXPECT_EQ(ids(fourth), (std::vector<uint64_t>{4}));
  ASSERT_TRUE(fourth.wake);
  EXPECT_EQ(*fourth.wake, t0 + 12s);
  a.release();
  a.release();
  EXPECT_TRUE(a.admit(t0 + 11s).start.empty());
  EXPECT_EQ(ids(a.admit(t0 + 12s)), (std::vector<uint64_t>{5}));
}

TEST(Admission, NoPauseAfterTheLastGroupOrWithoutAPause) {
  struct Case {
    int hosts;
    int64_t parallel;
    std::chrono::seconds pause;
    int pauses;  // how many times a wake-up is asked for over the run
  } cases[] = {
      {4, 2, 5s, 1},  // four hosts, two groups: one pause
      {2, 2, 5s, 0},  // no more hosts than -p
      {1, 5, 5s, 0},
      {6, 2, 5s, 2},
      {6, 2, 0s, 0},  // no pause asked for
  };
  for (const auto& c : cases) {
    auto list = addresses(c.hosts);
    Admission a(list, c.parallel, c.pause);
    int pauses = 0;
    int started = 0;
    Clock::time_point now = t0;
    while (started < c.hosts) {
      auto got = a.admit(now);
      started += static_cast<int>(got.start.size());
      for (size_t i = 0; i < got.start.size(); ++i) a.release();
      if (got.wake) {
        ++pauses;
        now = *got.wake;
      }
      ASSERT_LT(now, t0 + 1h);
    }
    EXPECT_EQ(pauses, c.pauses) << c.hosts << " hosts, -p " << c.parallel;
  }
}

TEST(Admission, CancellationHandsBackEveryHostNeverStartedAndStartsNoMore) {
  auto list = addresses(5);
  Admission a(list, 2, 5s);
  EXPECT_EQ(ids(a.admit(t0)), (std::vector<uint64_t>{1, 2}));
  auto never = a.cancel();  // during the pause
  ASSERT_EQ(never.size(), 3u);
  EXPECT_EQ(never[0].id, 3u);
  EXPECT_EQ(*never[2].address, "h5");
  a.release();
  EXPECT_TRUE(a.admit(t0 + 1h).start.empty());
  EXPECT_TRUE(a.cancel().empty());  // a second signal hands back nothing twice
}

}  // namespace
}  // namespace vorn
