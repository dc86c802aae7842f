#include "vorn/run.hpp"

#include <libssh/libssh.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/dial.hpp"
#include "common/known_hosts.hpp"
#include "common/name_sources.hpp"
#include "common/os_error.hpp"
#include "common/sync.hpp"
#include "core/engine.hpp"
#include "core/host.hpp"
#include "core/policy.hpp"
#include "vorn/report.hpp"

namespace vorn {
namespace {

// Thousands of hosts at once need more descriptors than the usual soft limit of 1024.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

sigset_t cancelSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Turns the first interrupt, terminate or quit signal into the cancellation of the run.
// The signals are blocked in every thread and taken here only, so later ones have no effect.
class SignalWatcher {
 public:
  static common::Expected<std::unique_ptr<SignalWatcher>> create(common::Notice& done,
                                                                 Engine& engine) {
    std::unique_ptr<SignalWatcher> w(new SignalWatcher(done, engine));
    sigset_t set = cancelSignals();
    w->sigFd_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!w->sigFd_.valid()) return common::osError("signalfd", errno);
    w->stopFd_.reset(eventfd(0, EFD_CLOEXEC));
    if (!w->stopFd_.valid()) return common::osError("eventfd", errno);
    SignalWatcher* self = w.get();
    auto thread = common::startThread("signal watcher thread", [self] { self->watch(); });
    if (!thread) return common::Error{thread.error()};
    w->thread_ = std::move(*thread);
    return w;
  }
  ~SignalWatcher() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
    (void)n;
    thread_.join();
  }

 private:
  SignalWatcher(common::Notice& done, Engine& engine) : done_(done), engine_(engine) {}

  void watch() {
    pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      signalfd_siginfo info;
      while (::read(sigFd_.get(), &info, sizeof info) == sizeof info) {
        if (done_.close()) engine_.cancel();
      }
    }
  }

  common::Notice& done_;
  Engine& engine_;
  common::UniqueFd sigFd_, stopFd_;
  std::thread thread_;
};

std::shared_ptr<const HostSettings> settingsFrom(const RunRecord& cfg,
                                                 const common::KnownHostsFile& knownHosts) {
  auto s = std::make_shared<HostSettings>();
  s->command = cfg.command;
  s->username = cfg.username;
  s->password = cfg.credentials.password();
  s->privateKey = cfg.credentials.privateKey();
  s->timeout = limitDuration(cfg.timeout);
  s->kill = cfg.kill;
  s->async = cfg.async;
  s->sshDir = cfg.homeDir + "/.ssh";
  s->knownHosts = &knownHosts;
  return s;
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

std::chrono::nanoseconds limitDuration(int64_t seconds) {
  if (seconds <= 0) return std::chrono::nanoseconds::zero();
  if (seconds >= kLongestLimit / std::chrono::seconds(1)) return kLongestLimit;
  return std::chrono::seconds(seconds);
}

common::Status run(RunRecord& cfg) {
  raiseDescriptorLimit();
  if (ssh_init() != SSH_OK) return common::Error{"ssh_init: cannot initialise libssh"};
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits this

  const size_t n = cfg.addresses.size();
  ResultQueue rc(std::max<size_t>(n, 1));
  common::Notice done;
  const common::KnownHostsFile knownHosts =
      common::loadKnownHosts(cfg.homeDir + "/.ssh/known_hosts");

  {
    // Everything that can be refused (descriptors, threads) is in place before the first host
    // is admitted, so a refusal ends the run before any host is contacted. The signals are
    // blocked since the start of run, so one that arrives before the watcher is merely held.
    Engine::Plan plan;
    plan.addresses = &cfg.addresses;
    plan.parallel = cfg.parallelNumber;
    plan.pause = limitDuration(cfg.interval);
    plan.loops = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Read once here rather than by every lookup on the loops.
    plan.nameSources = common::loadNameSources(lookupNames(cfg.addresses));
    auto engine = Engine::create(plan, settingsFrom(cfg, knownHosts), rc);
    if (!engine) return common::Error{engine.error()};
    auto watcher = SignalWatcher::create(done, **engine);
    if (!watcher) return common::Error{watcher.error()};
    (*engine)->start();
    writeReport(cfg, rc);
  }
  rc.close();
  return {};
}

}  // namespace vorn
