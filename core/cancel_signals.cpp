/*
 * Blocked signals stay pending until the watcher thread reads them from a signalfd, so cancelling
 * runs in ordinary thread context and not in a signal handler. create() opens both descriptors
 * before it starts the thread that uses them. The eventfd is the second thing that thread waits
 * on: the destructor writes to it to end the loop, then joins.
 */
#include "core/cancel_signals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/os_error.hpp"

namespace vorn {

sigset_t cancelSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

void blockCancelSignals() {
  sigset_t set = cancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

common::Expected<std::unique_ptr<CancelOnSignal>> CancelOnSignal::create(FleetRun& run) {
  std::unique_ptr<CancelOnSignal> w(new CancelOnSignal(run));
  sigset_t set = cancelSignals();
  w->sigFd_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!w->sigFd_.valid()) return common::osError("signalfd", errno);
  w->stopFd_.reset(eventfd(0, EFD_CLOEXEC));
  if (!w->stopFd_.valid()) return common::osError("eventfd", errno);
  CancelOnSignal* self = w.get();
  auto thread = common::startThread("signal watcher thread", [self] { self->watch(); });
  if (!thread) return common::Error{thread.error()};
  w->thread_ = std::move(*thread);
  return w;
}

CancelOnSignal::~CancelOnSignal() {
  // No thread exists when create() failed on the way.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
  (void)n;
  thread_.join();
}

void CancelOnSignal::watch() {
  pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    signalfd_siginfo info;
    // Non-blocking reads go on until no signal is pending; only the first replaces 0 and cancels.
    while (::read(sigFd_.get(), &info, sizeof info) == sizeof info) {
      int none = 0;
      if (signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo))) run_.cancel();
    }
  }
}

}  // namespace vorn
