#include "vorn/run.hpp"

#include "core/cancel_signals.hpp"
#include "core/fleet_run.hpp"
#include "vorn/report.hpp"

namespace vorn {

common::Status run(RunRecord& cfg) {
  blockCancelSignals();  // every thread started below inherits this
  readKnownHosts(*cfg.host);

  const size_t n = cfg.admission.addresses.size();
  // Everything that can be refused (descriptors, threads) is in place before the first host
  // is admitted, so a refusal ends the run before any host is contacted. The signals are
  // blocked since the start of run, so one that arrives before the watcher is merely held.
  auto fleet = FleetRun::create(FleetRun::Settings{cfg.host, std::move(cfg.admission)});
  if (!fleet) return common::Error{fleet.error()};
  auto watcher = CancelOnSignal::create(**fleet);
  if (!watcher) return common::Error{watcher.error()};
  (*fleet)->start();
  writeReport(cfg.report, n, (*fleet)->records());
  return {};
}

}  // namespace vorn
