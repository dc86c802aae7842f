#include "core/fleet_run.hpp"

#include <libssh/libssh.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/dial.hpp"
#include "common/name_sources.hpp"
#include "core/engine.hpp"
#include "core/host.hpp"

namespace vorn {
namespace {

void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// The host names of the run's entries, as their hosts will look them up. Service names stand
// for any port here, so the services database is not read for them twice.
std::vector<std::string> lookupNames(const std::vector<std::string>& addresses) {
  const common::ServiceLookup anyPort = [](const std::string&) { return uint16_t{1}; };
  std::vector<std::string> names;
  names.reserve(addresses.size());
  for (const std::string& address : addresses) {
    auto target = common::splitDialAddress(dialAddress(address), anyPort);
    if (target) names.push_back(std::move(target->host));
  }
  return names;
}

}  // namespace

FleetRun::FleetRun(Settings settings)
    : settings_(std::move(settings)),
      records_(std::max<size_t>(settings_.admission.addresses.size(), 1)) {}

common::Expected<std::unique_ptr<FleetRun>> FleetRun::create(Settings settings) {
  raiseDescriptorLimit();
  if (ssh_init() != SSH_OK) return common::Error{"ssh_init: cannot initialise libssh"};
  std::unique_ptr<FleetRun> run(new FleetRun(std::move(settings)));
  Engine::Resources resources;
  resources.loops = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Read once here rather than by every lookup on the loops.
  resources.nameSources = common::loadNameSources(lookupNames(run->settings_.admission.addresses));
  auto engine =
      Engine::create(run->settings_.admission, run->settings_.host, resources, run->records_);
  if (!engine) return common::Error{engine.error()};
  run->engine_ = std::move(*engine);
  return run;
}

void FleetRun::start() {
  engine_->start();
}

FleetRun::~FleetRun() {
  if (engine_) cancel();
  engine_.reset();
  records_.close();
}

std::optional<result> FleetRun::next() {
  if (handedOver_ == total()) return std::nullopt;
  std::optional<result> r = records_.pop();
  if (r) ++handedOver_;
  return r;
}

void FleetRun::resumeHeldOutput() {
  engine_->resumeHeldOutput();
}

void FleetRun::cancel() {
  if (!cancelled_.exchange(true)) engine_->cancel();
}

}  // namespace vorn
