#include "core/exec_stage.hpp"

#include <libssh/server.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <utility>

namespace vorn {

ExecStage::ExecStage(common::SshSession session, const std::string& command, bool async,
                     OutputTap tap)
    : session_(std::move(session)), command_(command), async_(async), tap_(tap) {}

ExecStage::~ExecStage() {
  channel_.reset();
  if (event_) {
    ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
  }
  // After a socket error libssh has closed the socket already; otherwise freeing the session
  // closes it. ssh_disconnect would forget the socket without closing it.
  session_.reset();
}

int ExecStage::fd() const {
  return session_ ? ssh_get_fd(session_.get()) : -1;
}

uint32_t ExecStage::wantedEvents() const {
  // A held host is not read, and what it has to send waits too: watching it would only wake the
  // loop again and again for a socket it leaves alone. Hang-ups are still reported.
  if (held_) return 0;
  uint32_t ev = EPOLLIN;
  if (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) ev |= EPOLLOUT;
  return ev;
}

StageStatus ExecStage::start() {
  // libssh keeps its last error; one left over from authentication says nothing about the
  // session, and then only libssh's session state tells a broken connection.
  fatalAtTakeover_ = ssh_get_error_code(session_.get()) == SSH_FATAL;
  refuseServerRequests();
  channel_.reset(ssh_channel_new(session_.get()));
  if (!channel_) return finished(SessionEnd::otherError);
  ssh_callbacks_init(&channelCallbacks_);
  channelCallbacks_.userdata = this;
  channelCallbacks_.channel_data_function = &ExecStage::onChannelData;
  channelCallbacks_.channel_close_function = &ExecStage::onChannelClose;
  channelCallbacks_.channel_exit_status_function = &ExecStage::onExitStatus;
  channelCallbacks_.channel_exit_signal_function = &ExecStage::onExitSignal;
  ssh_set_channel_callbacks(channel_.get(), &channelCallbacks_);
  return advance();
}

StageStatus ExecStage::onIo(uint32_t events) {
  // A hang-up or an error is reported whatever is watched: read what is left, held or not, so
  // that the host ends instead of waking its loop without end. What is left is what the socket
  // holds, no more.
  if (held_ && (events & (EPOLLHUP | EPOLLERR)) != 0) held_ = false;
  return advance();
}

StageStatus ExecStage::resumeOutput() {
  if (!held_) return state_ == State::done ? StageStatus::done : StageStatus::waiting;
  held_ = false;
  return advance();
}

// The server gets no channel and no favour from us: libssh queues what it does not answer
// itself, so a server that keeps asking would grow that queue without end, and one waiting for
// an answer would stall the host until its deadline.
void ExecStage::refuseServerRequests() {
  ssh_session s = session_.get();
  ssh_callbacks_init(&sessionCallbacks_);
  sessionCallbacks_.userdata = this;
  sessionCallbacks_.global_request_function = &ExecStage::onGlobalRequest;
  ssh_set_callbacks(s, &sessionCallbacks_);
  ssh_set_message_callback(s, &ExecStage::onMessage, this);
  // Whatever came in with the end of authentication is already queued.
  ssh_execute_message_callbacks(s);
}

void ExecStage::onGlobalRequest(ssh_session, ssh_message message, void*) {
  // libssh would accept a keepalive; refused like everything else. libssh frees the message.
  ssh_message_reply_default(message);
}

int ExecStage::onMessage(ssh_session, ssh_message, void*) {
  return 1;  // libssh sends its refusal (or nothing when no reply is wanted) and frees it
}

// Open, exec, then wait for the channel to close.
StageStatus ExecStage::advance() {
  if (state_ == State::opening) {
    int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) {
      return connectionLost() ? finished(SessionEnd::otherError) : StageStatus::waiting;
    }
    if (rc != SSH_OK) {
      channel_.reset();  // a session that failed to open is never closed
      return finished(SessionEnd::otherError);
    }
    state_ = State::starting;
  }
  if (state_ == State::starting) {
    int rc = ssh_channel_request_exec(channel_.get(), command_.c_str());
    if (rc == SSH_AGAIN) {
      return connectionLost() ? finished(SessionEnd::otherError) : StageStatus::waiting;
    }
    if (rc != SSH_OK) return finished(SessionEnd::otherError);
    // No standard input is forwarded.
    ssh_channel_send_eof(channel_.get());
    if (async_) return finished(SessionEnd::success);
    state_ = State::running;
  }
  if (state_ == State::running) {
    if (held_) return StageStatus::waiting;
    pump();
    if (channelClosed_ || connectionLost() || ssh_channel_is_closed(channel_.get())) {
      return finished(currentEnd());
    }
    return StageStatus::waiting;
  }
  if (state_ == State::killing) {
    pump();
    // Done once the request has left and the host has answered it, or nothing more can come.
    bool sent = !(ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING);
    if (connectionLost() || (sent && (channelClosed_ || ssh_channel_is_closed(channel_.get())))) {
      return StageStatus::done;
    }
    return StageStatus::waiting;
  }
  return StageStatus::done;
}

StageStatus ExecStage::finished(SessionEnd end) {
  if (channel_) {
    ssh_channel_close(channel_.get());
    channel_.reset();
  }
  end_ = end;
  state_ = State::done;
  return StageStatus::done;
}

bool ExecStage::canKill() const {
  return state_ == State::running && channel_ && !channelClosed_;
}

StageStatus ExecStage::requestKill() {
  // A non-blocking request may still sit in libssh's buffer, and a host busy sending may not
  // have read it yet: the connection stays up until the request has left and the host has
  // ended the channel.
  ssh_channel_request_send_signal(channel_.get(), "KILL");
  state_ = State::killing;
  held_ = false;  // what comes now is read away to let the request through
  return advance();
}

SessionResult ExecStage::takeResult() {
  SessionResult r;
  if (end_) {
    r.end = *end_;
  } else {
    // The deadline: whatever already arrived still counts.
    const bool started = state_ == State::running || state_ == State::killing;
    if (started && channel_) pump();
    r.end = started ? currentEnd() : SessionEnd::otherError;
    if (state_ == State::killing) discardUnread();
    state_ = State::done;
  }
  if (r.end == SessionEnd::exitStatus) {
    r.exitStatus = exitStatus_ ? int64_t{*exitStatus_} : exitCodeForSignal(*exitSignal_);
  }
  output_.shrinkToFit();
  r.output = std::move(output_);
  return r;
}

bool ExecStage::connectionLost() const {
  ssh_session s = session_.get();
  if (!ssh_is_connected(s)) return true;
  // A fatal error (an oversized or unexpected packet, a failed key re-exchange) leaves libssh
  // "connected" but reading nothing more: without this the host would sit out its deadline.
  if (ssh_get_status(s) & SSH_CLOSED_ERROR) return true;
  return !fatalAtTakeover_ && ssh_get_error_code(s) == SSH_FATAL;
}

SessionEnd ExecStage::currentEnd() const {
  if (exitStatus_) return *exitStatus_ == 0 ? SessionEnd::success : SessionEnd::exitStatus;
  if (exitSignal_) return SessionEnd::exitStatus;
  return SessionEnd::missingStatus;
}

void ExecStage::pump() {
  // Reads what has arrived and hands it to the callbacks without blocking.
  // Channel polling stops reading at end of data, before the exit status and the close
  // arrive; an event of the session's own keeps reading packets.
  if (!event_) {
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), session_.get()) != SSH_OK) return;
  }
  // libssh reads at most 4 KiB per poll: keep reading while data is waiting, up to a bound
  // that lets the loop's other hosts have their turn.
  for (int i = 0; i < 64 && !channelClosed_ && !held_; ++i) {
    if (ssh_event_dopoll(event_.get(), 0) != SSH_OK) break;
  }
}

// Closing a socket with unread bytes resets the connection, and a host that has not yet
// acted on the "KILL" request drops it with the reset. What is left unread is of no use
// now: read it away so that the close is an orderly one. Bounded, as a host still sending
// at full speed would otherwise keep the loop here.
void ExecStage::discardUnread() {
  int fd = this->fd();
  if (fd < 0) return;
  static thread_local std::array<char, 65536> sink;
  for (size_t total = 0; total < 64 * sink.size();) {
    ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

int ExecStage::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                             void* self) {
  auto* e = static_cast<ExecStage*>(self);
  std::string_view chunk(static_cast<const char*>(data), len);
  if (len > 0) {
    // libssh hands extended data of every type over as standard error without its type code,
    // so data of a type other than 1 (which RFC 4254 leaves undefined and OpenSSH never
    // sends) lands in standard error too.
    const Stream stream = isStderr ? Stream::standardError : Stream::standardOutput;
    if (e->tap_.observer &&
        e->tap_.observer->onOutput(*e->tap_.address, stream, chunk) == OutputFlow::hold &&
        e->state_ == State::running) {
      e->held_ = true;
    }
    if (e->tap_.keepOutput) e->output_.append(stream, chunk);
  }
  return static_cast<int>(len);
}

void ExecStage::onChannelClose(ssh_session, ssh_channel, void* self) {
  static_cast<ExecStage*>(self)->channelClosed_ = true;
}

void ExecStage::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
  // The field is an unsigned 32-bit number that libssh hands over as an int: 4294967295 must
  // not come out as -1, one of our own codes.
  static_cast<ExecStage*>(self)->exitStatus_ = static_cast<uint32_t>(status);
}

void ExecStage::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*,
                             const char*, void* self) {
  static_cast<ExecStage*>(self)->exitSignal_ = signal != nullptr ? signal : "";
}

}  // namespace vorn
