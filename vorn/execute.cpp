// The decision for one host between its own record, the deadline and the cancellation of the
// run. Whichever comes first completes the host with exactly one record.
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>

#include "common/common.hpp"
#include "vorn/executor.hpp"
#include "vorn/loop.hpp"

namespace vorn {

// How long the record may wait after the deadline for the session to wind up.
constexpr std::chrono::milliseconds kGrace{200};

result executor::madeUpRecord(int64_t exitCode, std::string_view text) const {
  result r;
  r.Address = address_;
  r.StartTime = startTime;
  r.EndTime = Timestamp::Now();
  r.ExitCode = exitCode;
  r.Result = text;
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
  if (state_ == state::killing) return timedOut();  // the grace is over
  if (!connected) {
    // The attempt is abandoned here: no session is opened and no command started after a
    // host was reported as timed out.
    return complete(madeUpRecord(common::VORNDialTimeoutExitCode, "timed out. exited with connect"));
  }
  // The session watcher's part: the remote kill, when asked, before the connection goes.
  // A non-blocking request may still sit in libssh's buffer, and a host busy sending may not
  // have read it yet: the connection stays up, within the grace, until the request has left
  // and the host has ended the channel.
  if (state_ == state::running && settings_->kill && channel_ && !channelClosed_) {
    ssh_channel_request_send_signal(channel_.get(), "KILL");
    state_ = state::killing;
    loop_->setTimer(id_, Loop::timerKind::deadline, Loop::Clock::now() + kGrace);
    return driveSession();
  }
  timedOut();
}

void executor::timedOut() {
  bool sessionStarted = state_ == state::running || state_ == state::killing;
  // Whatever already arrived still counts.
  if (sessionStarted && channel_) pump();
  finished_ = true;  // hold complete() off while the capture is wound up below
  chunkedBytes b;
  if (sessionStarted || state_ == state::openingSession || state_ == state::starting) {
    sessionOutcome outcome = sessionOutcome::otherError;
    if (sessionStarted) {
      outcome = currentOutcome();
    }
    b = takeCapturedBytes(outcome != sessionOutcome::success);
    if (outcome == sessionOutcome::success) record_.Success = true;
    if (outcome == sessionOutcome::exitStatus) {
      record_.ExitCode = exitStatus_ ? *exitStatus_ : exitCodeForSignal(*exitSignal_);
    }
    trimTrailingNewline(b, settings_->disableColor);
  }
  if (state_ == state::killing) discardUnread();
  closeConnection();
  record_.EndTime = Timestamp::Now();
  record_.ExitCode = common::VORNTimeoutExitCode;
  // Appended to the capture's last chunk: the output itself is not copied.
  b.append(b.empty() ? "timed out." : "\ntimed out.");
  record_.Result = std::move(b);
  state_ = state::done;
  onDone_(std::move(record_));
}

// Closing a socket with unread bytes resets the connection, and a host that has not yet
// acted on the "KILL" request drops it with the reset. What is left unread is of no use
// now: read it away so that the close is an orderly one. Bounded, as a host still sending
// at full speed would otherwise keep the loop here.
void executor::discardUnread() {
  int fd = client ? ssh_get_fd(client.get()) : -1;
  if (fd < 0) return;
  static thread_local std::array<char, 65536> sink;
  for (size_t total = 0; total < 64 * sink.size();) {
    ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

void executor::onCancel() {
  if (finished_) return;
  if (state_ == state::killing) return timedOut();  // the deadline was taken first
  complete(madeUpRecord(common::VORNKilledExitCode, "killed by signal"));
}

}  // namespace vorn
