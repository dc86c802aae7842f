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

#include "common/common.hpp"
#include "common/known_hosts.hpp"
#include "common/semaphore.hpp"
#include "common/sync.hpp"
#include "vorn/executor.hpp"
#include "vorn/loop.hpp"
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
class signalWatcher {
 public:
  signalWatcher(common::Notice& done, Engine& engine) : done_(done), engine_(engine) {
    sigset_t set = cancelSignals();
    sigFd_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    stopFd_.reset(eventfd(0, EFD_CLOEXEC));
    thread_ = std::thread([this] { watch(); });
  }
  ~signalWatcher() {
    uint64_t one = 1;
    ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
    (void)n;
    thread_.join();
  }

 private:
  void watch() {
    pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      signalfd_siginfo info;
      while (::read(sigFd_.get(), &info, sizeof info) == sizeof info) {
        if (done_.Close()) engine_.cancel();
      }
    }
  }

  common::Notice& done_;
  Engine& engine_;
  common::UniqueFd sigFd_, stopFd_;
  std::thread thread_;
};

std::shared_ptr<const hostSettings> settingsFrom(const vorn& cfg,
                                                 const common::KnownHostsFile& knownHosts) {
  auto s = std::make_shared<hostSettings>();
  s->command = cfg.command;
  s->username = cfg.username;
  s->password = cfg.password;
  s->privateKey = cfg.privateKey;
  s->timeout = std::chrono::seconds(cfg.timeout);
  s->smart = cfg.smart;
  s->disableColor = cfg.disableColor;
  s->kill = cfg.kill;
  s->async = cfg.async;
  s->sshDir = cfg.homeDir + "/.ssh";
  s->knownHosts = &knownHosts;
  return s;
}

// A host whose turn comes after the cancellation is reported killed and never dialled.
result killedBeforeStart(const std::string& addr) {
  result r;
  r.Address = addr;
  r.StartTime = Timestamp::Now();
  r.EndTime = r.StartTime;
  r.ExitCode = common::VORNKilledExitCode;
  r.Result = "killed by signal";
  return r;
}

}  // namespace

void run(vorn& cfg) {
  raiseDescriptorLimit();
  ssh_init();
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits this

  const size_t n = cfg.addresses.size();
  ResultQueue rc(std::max<size_t>(n, 1));
  auto sema = common::NewSemaphore(cfg.parallelNumber);
  common::Notice done;
  const common::KnownHostsFile knownHosts =
      common::LoadKnownHosts(cfg.homeDir + "/.ssh/known_hosts");
  auto settings = settingsFrom(cfg, knownHosts);

  {
    Engine engine(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

    std::thread dispatcher([&] {
      int64_t started = 0;  // hosts started since the last pause
      uint64_t id = 0;
      for (const std::string& addr : cfg.addresses) {
        if (cfg.interval > 0 && started == cfg.parallelNumber) {
          // A pause ends early when the run is cancelled.
          done.WaitFor(std::chrono::seconds(cfg.interval));
          started = 0;
        }
        ++started;
        ++id;
        if (done.IsClosed()) {
          rc.Push(killedBeforeStart(addr));
          continue;
        }
        sema->Acquire();
        if (done.IsClosed()) {
          sema->Release();
          rc.Push(killedBeforeStart(addr));
          continue;
        }
        engine.submit(std::make_unique<executor>(id, addr, settings, [&](result r) {
          rc.Push(std::move(r));
          sema->Release();
        }));
      }
    });
    signalWatcher watcher(done, engine);

    wait(cfg, rc);
    dispatcher.join();
  }
  rc.Close();
}

}  // namespace vorn
