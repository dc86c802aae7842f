#pragma once
// Counting semaphore for the run's concurrency limit. A mutex and condition variable
// wake exactly one waiter per release (the library's counting_semaphore wakes them all).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace common {

class Semaphore {
 public:
  explicit Semaphore(int64_t bufSize) : bufSize_(bufSize) {}

  // Takes a slot, waiting while all are taken.
  void Acquire() {
    std::unique_lock lock(mu_);
    slotFree_.wait(lock, [&] { return inUse_ < bufSize_; });
    ++inUse_;
    slotTaken_.notify_one();
  }
  // Gives a slot back, waiting while none is taken.
  void Release() {
    std::unique_lock lock(mu_);
    slotTaken_.wait(lock, [&] { return inUse_ > 0; });
    --inUse_;
    slotFree_.notify_one();
  }
  int64_t bufSize() const { return bufSize_; }

 private:
  const int64_t bufSize_;
  std::mutex mu_;
  std::condition_variable slotFree_;   // acquirers wait here
  std::condition_variable slotTaken_;  // a release without a holder waits here
  int64_t inUse_ = 0;
};

inline std::unique_ptr<Semaphore> NewSemaphore(int64_t concurrencyNum) {
  return std::make_unique<Semaphore>(concurrencyNum);
}

}  // namespace common
