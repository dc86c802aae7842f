// The decision for one host between its own record, the deadline and the cancellation of the
// run. Whichever comes first completes the host with exactly one record.
#include <string>

#include "common/common.hpp"
#include "vorn/executor.hpp"
#include "vorn/loop.hpp"

namespace vorn {


result executor::madeUpRecord(int64_t exitCode, std::string text) const {
  result r;
  r.Address = address_;
  r.StartTime = startTime;
  r.EndTime = Timestamp::Now();
  r.ExitCode = exitCode;
  r.Result = std::move(text);
  return r;
}

void executor::closeConnection() {
  channel_.reset();
  if (event_) {
    ssh_event_remove_session(event_.get(), eventSession_);
    event_.reset();
  }
  if (client) {
    // After a socket error libssh has closed the socket already (and reports -1); otherwise
    // freeing the session closes it. ssh_disconnect would forget the socket without closing it.
    int fd = ssh_get_fd(client.get());
    if (fd >= 0 && fd == watchedFd_) loop_->unwatch(fd);
    watchedFd_ = -1;
    client.reset();
  }
}

void executor::complete(result r) {
  if (finished_) return;
  finished_ = true;
  state_ = state::done;
  if (connected) closeConnection();
  onDone_(std::move(r));
}

void executor::onDeadline() {
  if (finished_) return;
  if (!connected) {
    // The attempt is abandoned here: no session is opened and no command started after a
    // host was reported as timed out.
    return complete(madeUpRecord(common::VORNDialTimeoutExitCode, "timed out. exited with connect"));
  }
  // The session watcher's part: the remote kill, when asked, before the connection goes.
  if (state_ == state::running && settings_->kill && channel_) {
    ssh_channel_request_send_signal(channel_.get(), "KILL");
  }
  // Whatever already arrived still counts.
  if (state_ == state::running && channel_) pump();
  finished_ = true;  // hold complete() off while the capture is wound up below
  chunkedBytes b;
  if (state_ == state::running || state_ == state::openingSession || state_ == state::starting) {
    sessionOutcome outcome = sessionOutcome::otherError;
    if (state_ == state::running) {
      outcome = currentOutcome();
    }
    b = takeCapturedBytes(outcome != sessionOutcome::success);
    if (outcome == sessionOutcome::success) record_.Success = true;
    if (outcome == sessionOutcome::exitStatus) {
      record_.ExitCode = exitStatus_ ? *exitStatus_ : exitCodeForSignal(*exitSignal_);
    }
    trimTrailingNewline(b, settings_->disableColor);
  }
  closeConnection();
  record_.EndTime = Timestamp::Now();
  record_.ExitCode = common::VORNTimeoutExitCode;
  // Appended to the capture's last chunk: the output itself is not copied.
  b.append(b.empty() ? "timed out." : "\ntimed out.");
  record_.Result = std::move(b);
  state_ = state::done;
  onDone_(std::move(record_));
}

void executor::onCancel() {
  if (finished_) return;
  complete(madeUpRecord(common::VORNKilledExitCode, "killed by signal"));
}

}  // namespace vorn
