#include "vorn/run.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/os_error.hpp"
#include "common/sync.hpp"
#include "core/fleet_run.hpp"
#include "core/policy.hpp"
#include "vorn/report.hpp"

namespace vorn {
namespace {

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
                                                                 FleetRun& fleet) {
    std::unique_ptr<SignalWatcher> w(new SignalWatcher(done, fleet));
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
  SignalWatcher(common::Notice& done, FleetRun& fleet) : done_(done), fleet_(fleet) {}

  void watch() {
    pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      signalfd_siginfo info;
      while (::read(sigFd_.get(), &info, sizeof info) == sizeof info) {
        if (done_.close()) fleet_.cancel();
      }
    }
  }

  common::Notice& done_;
  FleetRun& fleet_;
  common::UniqueFd sigFd_, stopFd_;
  std::thread thread_;
};

}  // namespace

common::Status run(RunRecord& cfg) {
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits this
  readKnownHosts(*cfg.host);

  const size_t n = cfg.admission.addresses.size();
  common::Notice done;
  // Everything that can be refused (descriptors, threads) is in place before the first host
  // is admitted, so a refusal ends the run before any host is contacted. The signals are
  // blocked since the start of run, so one that arrives before the watcher is merely held.
  auto fleet = FleetRun::create(FleetRun::Settings{cfg.host, std::move(cfg.admission)});
  if (!fleet) return common::Error{fleet.error()};
  auto watcher = SignalWatcher::create(done, **fleet);
  if (!watcher) return common::Error{watcher.error()};
  (*fleet)->start();
  writeReport(cfg.report, n, (*fleet)->records());
  return {};
}

}  // namespace vorn
