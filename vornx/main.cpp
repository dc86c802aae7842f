#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/standard_descriptors.hpp"
#include "common/write_all.hpp"
#include "vornx/app.hpp"

namespace {

// Until the run takes the cancelling signals (core/cancel_signals), one of them ends vornx with
// the status it documents for an interruption: nothing has been contacted and nothing written.
// Async-signal-safe.
extern "C" void endInterrupted(int) {
  ::_exit(vornx::kInterrupted);
}

void interruptEndsStartUp() {
  struct sigaction end {};
  end.sa_handler = endInterrupted;
  sigemptyset(&end.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &end, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Asked before the descriptors are made safe: /dev/null put in its place would swallow every
  // result, and a run whose results go nowhere is not started.
  const bool outputClosed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF;
  // First of all, before any descriptor is opened.
  if (!common::openStandardDescriptors()) return vornx::kUnusable;
  if (outputClosed) {
    (void)common::writeAll(STDERR_FILENO, "vornx: standard output is closed; nothing run\n");
    return vornx::kUnusable;
  }
  // A reader that goes away is a failed write to report, not the end of the process: the retry
  // list and the status file are still written.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  interruptEndsStartUp();
  // The process holds a password or a private key: no core dump of it, and no other process of
  // the same user may attach to it or read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  return vornx::runVornx(std::vector<std::string>(argv + 1, argv + argc));
}
