#pragma once
// A run of one command over many hosts, as a front end drives it: made from typed settings,
// started at once, each host's record handed over as the host finishes, cancellable from any
// thread. vorn's own main drives its runs through this and nothing else.
//
//   auto run = FleetRun::create(FleetRun::Settings{hostSettings, plan});
//   if (!run) return fail(run.error());          // nothing was contacted
//   (*run)->start();
//   while (std::optional<result> r = (*run)->next()) show(*r);
//
// Threads: create() starts the run's event loops, which inherit the calling thread's signal mask
// (block the signals a front end watches before calling it). next() is for one consumer thread;
// cancel() may be called from any thread, any number of times.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "common/expected.hpp"
#include "core/admission_plan.hpp"
#include "core/host_settings.hpp"
#include "core/result.hpp"

namespace vorn {

class Engine;

class FleetRun {
 public:
  struct Settings {
    std::shared_ptr<const HostSettings> host;  // never null
    AdmissionPlan admission;
  };

  // Sets up everything that can be refused (libssh, descriptors, loop threads); no host is
  // contacted before start(). Raises the process's soft descriptor limit to its hard limit:
  // thousands of hosts at once need more than the usual 1024.
  static common::Expected<std::unique_ptr<FleetRun>> create(Settings settings);
  // Admits the first hosts; the rest follow as hosts finish, under the plan's limits.
  void start();

  // Cancels what is still running and waits for the loops to stop.
  ~FleetRun();
  FleetRun(const FleetRun&) = delete;
  FleetRun& operator=(const FleetRun&) = delete;

  // The next host's record, in the order hosts finish; blocks until one is ready. Nothing once
  // every host has reported: each address of the plan reports exactly once, also when the run
  // is cancelled.
  std::optional<result> next();

  // Any thread: ends the run. Hosts still running end as cancelled (-5) and hosts not started
  // get their record at once; next() keeps handing them over.
  void cancel();

  // Any thread: the host settings' observer, which asked to hold some hosts' output
  // (OutputFlow::hold), has room again; those hosts read on.
  void resumeHeldOutput();

  // The number of records the run hands over: one per address of the plan.
  size_t total() const { return settings_.admission.addresses.size(); }

  // The same records as a queue, for a consumer that counts them itself.
  ResultQueue& records() { return records_; }

 private:
  explicit FleetRun(Settings settings);

  const Settings settings_;  // the engine keeps a reference to the plan
  ResultQueue records_;
  size_t handedOver_ = 0;
  std::atomic<bool> cancelled_{false};
  // Last: its loops stop, and their hosts go, before the queue they report to.
  std::unique_ptr<Engine> engine_;
};

}  // namespace vorn
