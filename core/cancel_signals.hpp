#pragma once
// Interrupt, terminate and quit cancel a run. The signals are blocked in every thread and taken by
// one watcher thread only, which turns the first of them into FleetRun::cancel(); later ones have
// no effect, so a second Ctrl-C cannot cut the report short.
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "core/fleet_run.hpp"

namespace vorn {

// SIGINT, SIGTERM and SIGQUIT.
sigset_t cancelSignals();

// Blocks the cancelling signals in the calling thread; threads it starts afterwards inherit the
// mask. Call it before FleetRun::create, so that no loop thread ever takes one of them.
void blockCancelSignals();

class CancelOnSignal {
 public:
  // Watches for the signals (which the caller has blocked) until destroyed.
  static common::Expected<std::unique_ptr<CancelOnSignal>> create(FleetRun& run);
  ~CancelOnSignal();
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

  // The first signal taken, 0 while none has come.
  int signal() const { return signal_.load(); }

 private:
  explicit CancelOnSignal(FleetRun& run) : run_(run) {}
  void watch();

  FleetRun& run_;
  std::atomic<int> signal_{0};
  common::UniqueFd sigFd_, stopFd_;
  std::thread thread_;
};

}  // namespace vorn
