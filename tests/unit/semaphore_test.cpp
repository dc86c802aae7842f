// The run's concurrency limit. Where a test shows that a call waits, it gives the other thread
// time to get past the wait wrongly and then checks that it did not; a correct semaphore cannot
// fail such a check, however slow the machine.
#include "common/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using common::Semaphore;
using namespace std::chrono_literals;

// Long enough for a thread that is wrongly not waiting to have run on.
constexpr auto kSettle = 50ms;

TEST(Semaphore, NeverMoreHoldersThanSlots) {
  constexpr int kSlots = 3;
  Semaphore sem(kSlots);
  EXPECT_EQ(sem.bufSize(), kSlots);
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; i++) {
        sem.Acquire();
        int now = ++holders;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --holders;
        sem.Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most, kSlots);
  EXPECT_GE(most, 1);
}

TEST(Semaphore, AcquireWaitsWhenAllSlotsAreTaken) {
  Semaphore sem(2);
  sem.Acquire();
  sem.Acquire();  // both free slots are taken without waiting
  std::atomic<bool> acquired{false};
  std::thread third([&] {
    sem.Acquire();
    acquired = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired) << "a third holder got in with two slots";
  sem.Release();
  third.join();
  EXPECT_TRUE(acquired);
}

TEST(Semaphore, ReleaseWithoutAHolderWaitsForOne) {
  // A stray Release must not add a slot: it waits until there is a holder to release.
  Semaphore sem(1);
  std::atomic<bool> released{false};
  std::thread stray([&] {
    sem.Release();
    released = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(released) << "Release returned with no slot taken";
  sem.Acquire();
  stray.join();
  // The stray release gave that slot back: the one slot is free again, and only one.
  sem.Acquire();
  std::atomic<bool> second{false};
  std::thread other([&] {
    sem.Acquire();
    second = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(second) << "two holders with one slot";
  sem.Release();
  other.join();
  sem.Release();
}

}  // namespace
