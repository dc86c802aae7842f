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
  for (int i = 0; i < 8; i++) q.push(i);
  for (int i = 0; i < 8; i++) EXPECT_EQ(q.pop(), i);
}

TEST(BoundedQueue, CloseLetsPopDrainWhatIsLeftThenEnd) {
  BoundedQueue<int> q(4);
  q.push(1);
  q.push(2);
  q.close();
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);
  EXPECT_EQ(q.pop(), std::nullopt);  // stays ended
}

TEST(BoundedQueue, CloseWakesAConsumerWaitingOnAnEmptyQueue) {
  BoundedQueue<int> q(1);
  std::optional<int> got = 42;
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    got = q.pop();
    returned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned) << "Pop returned from an empty, open queue";
  q.close();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueue, PushWaitsWhileFullAndGoesOnAfterAPop) {
  BoundedQueue<int> q(2);
  q.push(1);
  q.push(2);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.push(3);
    pushed = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(pushed) << "Push went past a full queue";
  EXPECT_EQ(q.pop(), 1);
  producer.join();
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 3);
}

TEST(BoundedQueue, ManyProducersLoseNothingAndKeepEachOnesOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  BoundedQueue<std::pair<int, int>> q(3);  // small, so that producers wait often
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kEach; i++) q.push({p, i});
    });
  }
  std::thread closer([&] {
    for (std::thread& t : producers) t.join();
    q.close();
  });
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (std::optional<std::pair<int, int>> item = q.pop()) {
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
  EXPECT_FALSE(n.isClosed());
  std::atomic<int> winners{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 8; i++) {
    closers.emplace_back([&] {
      if (n.close()) winners++;
    });
  }
  for (std::thread& t : closers) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(n.isClosed());
  EXPECT_FALSE(n.close());
  EXPECT_TRUE(n.isClosed()) << "stays closed";
}

TEST(Notice, WaitForTellsWhetherItClosed) {
  Notice n;
  EXPECT_FALSE(n.waitFor(1ms));
  EXPECT_FALSE(n.isClosed());
  n.close();
  EXPECT_TRUE(n.waitFor(0ms));
  EXPECT_TRUE(n.waitFor(1h)) << "a closed notice does not wait";
  n.wait();  // returns at once
}

TEST(Notice, WaitersWakeWhenAnotherThreadCloses) {
  Notice n;
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    n.wait();
    woken++;
  });
  std::thread timedWaiter([&] {
    if (n.waitFor(1h)) woken++;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(woken, 0) << "a waiter returned before the close";
  n.close();
  waiter.join();
  timedWaiter.join();
  EXPECT_EQ(woken, 2);
}

}  // namespace
