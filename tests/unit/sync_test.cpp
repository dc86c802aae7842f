// The task primitives: bounded queue and one-shot notice. Where a test shows that a call waits,
// it gives the other thread time to get past the wait wrongly and then checks that it did not;
// a correct primitive cannot fail such a check, however slow the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/sync.hpp"

namespace {

using common::BoundedQueue;
using common::Notice;
using namespace std::chrono_literals;

// Long enough for a thread that is wrongly not waiting to have run on.
constexpr auto kSettle = 50ms;

TEST(BoundedQueue, ItemsComeOutInTheOrderTheyWentIn) {
  BoundedQueue<int> q(8);
  for (int i = 0; i < 8; i++) q.Push(i);
  for (int i = 0; i < 8; i++) EXPECT_EQ(q.Pop(), i);
}

TEST(BoundedQueue, CloseLetsPopDrainWhatIsLeftThenEnd) {
  BoundedQueue<int> q(4);
  q.Push(1);
  q.Push(2);
  q.Close();
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), std::nullopt);
  EXPECT_EQ(q.Pop(), std::nullopt);  // stays ended
}

TEST(BoundedQueue, CloseWakesAConsumerWaitingOnAnEmptyQueue) {
  BoundedQueue<int> q(1);
  std::optional<int> got = 42;
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    got = q.Pop();
    returned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned) << "Pop returned from an empty, open queue";
  q.Close();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueue, PushWaitsWhileFullAndGoesOnAfterAPop) {
  BoundedQueue<int> q(2);
  q.Push(1);
  q.Push(2);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.Push(3);
    pushed = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(pushed) << "Push went past a full queue";
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);
}

TEST(BoundedQueue, ManyProducersLoseNothingAndKeepEachOnesOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  BoundedQueue<std::pair<int, int>> q(3);  // small, so that producers wait often
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kEach; i++) q.Push({p, i});
    });
  }
  std::thread closer([&] {
    for (std::thread& t : producers) t.join();
    q.Close();
  });
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (std::optional<std::pair<int, int>> item = q.Pop()) {
    auto [p, i] = *item;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    next[p]++;
    total++;
  }
  closer.join();
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(Notice, ClosesOnceAmongManyClosers) {
  Notice n;
  EXPECT_FALSE(n.IsClosed());
  std::atomic<int> winners{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 8; i++) {
    closers.emplace_back([&] {
      if (n.Close()) winners++;
    });
  }
  for (std::thread& t : closers) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(n.IsClosed());
  EXPECT_FALSE(n.Close());
  EXPECT_TRUE(n.IsClosed()) << "stays closed";
}

TEST(Notice, WaitForTellsWhetherItClosed) {
  Notice n;
  EXPECT_FALSE(n.WaitFor(1ms));
  EXPECT_FALSE(n.IsClosed());
  n.Close();
  EXPECT_TRUE(n.WaitFor(0ms));
  EXPECT_TRUE(n.WaitFor(1h)) << "a closed notice does not wait";
  n.Wait();  // returns at once
}

TEST(Notice, WaitersWakeWhenAnotherThreadCloses) {
  Notice n;
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    n.Wait();
    woken++;
  });
  std::thread timedWaiter([&] {
    if (n.WaitFor(1h)) woken++;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(woken, 0) << "a waiter returned before the close";
  n.Close();
  waiter.join();
  timedWaiter.join();
  EXPECT_EQ(woken, 2);
}

}  // namespace
