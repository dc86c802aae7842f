#include "vorn/executor.hpp"

#include <libssh/server.h>
#include <sys/epoll.h>

#include <array>
#include <utility>

#include "common/common.hpp"
#include "common/palette.hpp"
#include "vorn/loop.hpp"

namespace vorn {

size_t colorWriter::Write(std::string_view chunk) {
  if (color_) {
    // Prefix and reset are appended both or neither: the decision cannot change under us.
    w_->b.append(common::PaintStart(common::Yellow));
    w_->b.append(chunk);
    w_->b.append(common::PaintReset());
  } else {
    w_->b.append(chunk);
  }
  return chunk.size();
}

int exitCodeForSignal(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, int>, 11> kSignals = {{
      {"ABRT", 6}, {"ALRM", 14}, {"FPE", 8}, {"HUP", 1}, {"ILL", 4}, {"INT", 2},
      {"KILL", 9}, {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11}, {"TERM", 15},
  }};
  for (auto& [n, num] : kSignals) {
    if (n == name) return 128 + num;
  }
  return 128;
}

void trimTrailingNewline(chunkedBytes& b, bool disableColor) {
  const size_t n = b.size();
  if (n > 0 && b.at(n - 1) == '\n') {
    b.eraseByte(n - 1);
    return;
  }
  // A painted standard-error piece that ended in a newline leaves it just before the reset.
  static constexpr std::string_view kReset = "\x1b[0m";
  if (disableColor || n <= 8 || b.at(n - 5) != '\n') return;
  for (size_t i = 0; i < kReset.size(); ++i) {
    if (b.at(n - 4 + i) != kReset[i]) return;
  }
  b.eraseByte(n - 5);
}

int64_t classifyConnectError(std::string_view text) {
  if (text.substr(0, 21) == "ssh: handshake failed") return common::VORNAuthFailExitCode;
  if (text.substr(0, 8) == "dial tcp") return common::VORNDialErrorExitCode;
  return common::VORNUnknownExitCode;
}

std::string dialAddress(const std::string& address) {
  if (address.find(':') == std::string::npos) {
    return address + ":" + std::to_string(common::VORNPort);
  }
  return address;
}

executor::executor(uint64_t id, std::string address, std::shared_ptr<const hostSettings> settings,
                   Completion onDone)
    : id_(id),
      address_(std::move(address)),
      settings_(std::move(settings)),
      onDone_(std::move(onDone)),
      startTime(Timestamp::Now()) {}

executor::~executor() {
  // Stop watching before libssh closes the socket; if libssh already closed it after an
  // error, the number may belong to someone else by now, so leave it alone.
  if (loop_ != nullptr && watchedFd_ >= 0) {
    bool stillOurs = connectingFd_.valid() ||
                     (client && ssh_get_fd(client.get()) == watchedFd_) ||
                     (handshake_.session() && handshake_.Fd() == watchedFd_);
    if (stillOurs) loop_->unwatch(watchedFd_);
    watchedFd_ = -1;
  }
  closeConnection();
}

void executor::watchSocket(uint32_t events) {
  int fd = connectingFd_.valid() ? connectingFd_.get()
           : client             ? ssh_get_fd(client.get())
                                : handshake_.Fd();
  if (fd < 0) return;
  if (fd != watchedFd_) {
    if (watchedFd_ >= 0 && fd != watchedFd_) watchedFd_ = -1;
    loop_->watch(id_, fd, events, true);
    watchedFd_ = fd;
    watchedEvents_ = events;
  } else if (events != watchedEvents_) {
    loop_->watch(id_, fd, events, false);
    watchedEvents_ = events;
  }
}

// ---- The connection task ----

void executor::start(Loop& loop) {
  loop_ = &loop;
  record_.Address = address_;
  record_.StartTime = startTime;
  loop_->setTimer(id_, Loop::timerKind::deadline,
                  startTime.mono + std::chrono::duration_cast<Loop::Clock::duration>(
                                       settings_->timeout));

  // A non-empty password wins; otherwise the key is parsed before anything goes on the wire.
  if (settings_->password.empty()) {
    const auto& key = loop_->parsedKey(settings_->privateKey);
    if (!key) return connectFailed(key.error());
    key_ = key->get();
  }
  auto target = common::SplitDialAddress(dialAddress(address_));
  if (!target) return connectFailed(target.error());
  target_ = std::move(*target);

  loop_->setTimer(id_, Loop::timerKind::dial,
                  Loop::Clock::now() + std::chrono::duration_cast<Loop::Clock::duration>(
                                           common::dialTimeout));
  if (common::ParseNumericHost(target_, endpoints_)) {
    state_ = state::connecting;
    tryNextEndpoint();
    return;
  }
  state_ = state::resolving;
  loop_->resolve(id_, target_.host, target_.port);
}

void executor::onResolved(std::vector<common::Endpoint> endpoints, const std::string& error) {
  if (state_ != state::resolving) return;
  if (!error.empty()) return connectFailed(error);
  endpoints_ = std::move(endpoints);
  state_ = state::connecting;
  tryNextEndpoint();
}

void executor::tryNextEndpoint() {
  while (endpointIndex_ < endpoints_.size()) {
    const common::Endpoint& ep = endpoints_[endpointIndex_];
    auto fd = common::StartConnect(ep);
    if (fd) {
      connectingFd_ = std::move(*fd);
      watchSocket(EPOLLOUT);
      return;
    }
    if (firstDialError_.empty()) firstDialError_ = fd.error();
    ++endpointIndex_;
  }
  connectFailed(firstDialError_.empty() ? common::LookupError(target_.host, "no such host")
                                        : firstDialError_);
}

void executor::onDialTimer() {
  if (state_ == state::resolving) {
    return connectFailed(common::LookupError(target_.host, "i/o timeout"));
  }
  if (state_ == state::connecting) {
    // The 8 seconds bound the whole TCP set-up, over every address tried.
    const common::Endpoint& ep = endpoints_[std::min(endpointIndex_, endpoints_.size() - 1)];
    return connectFailed(common::DialTimeoutError(ep));
  }
}

void executor::startHandshake(common::UniqueFd fd) {
  common::SshConnectParams p;
  p.host = target_.host;
  p.port = target_.port;
  p.username = settings_->username;
  p.usePassword = !settings_->password.empty();
  p.password = &settings_->password;
  p.key = key_;
  p.sshDir = settings_->sshDir;
  p.knownHosts = settings_->knownHosts;
  auto begun = handshake_.Begin(std::move(fd), std::move(p));
  if (!begun) return connectFailed(begun.error());
  state_ = state::handshaking;
  driveHandshake();
}

void executor::driveHandshake() {
  switch (handshake_.Step()) {
    case common::SshConnect::Progress::Again:
      watchSocket(handshake_.WantedEvents());
      return;
    case common::SshConnect::Progress::Failed:
      return connectFailed(handshake_.ErrorText());
    case common::SshConnect::Progress::Done:
      break;
  }
  client = handshake_.TakeSession();
  key_ = nullptr;
  // libssh keeps its last error; one left over from authentication says nothing about the
  // session, and then only libssh's session state tells a broken connection.
  fatalAtTakeover_ = ssh_get_error_code(client.get()) == SSH_FATAL;
  refuseServerRequests();
  record_.ConnectTime = Timestamp::Now();
  connected = true;
  // One capture mode per host: smart, else plain, else colour.
  if (settings_->smart) {
    smartOutput();
  } else if (settings_->disableColor) {
    output();
  } else {
    colorOutput();
  }
  channel_.reset(ssh_channel_new(client.get()));
  if (!channel_) return captureFinished(sessionOutcome::otherError);
  channelCallbacks_ = {};
  ssh_callbacks_init(&channelCallbacks_);
  channelCallbacks_.userdata = this;
  channelCallbacks_.channel_data_function = &executor::onChannelData;
  channelCallbacks_.channel_close_function = &executor::onChannelClose;
  channelCallbacks_.channel_exit_status_function = &executor::onExitStatus;
  channelCallbacks_.channel_exit_signal_function = &executor::onExitSignal;
  ssh_set_channel_callbacks(channel_.get(), &channelCallbacks_);
  state_ = state::openingSession;
  driveSession();
}

// The server gets no channel and no favour from us: libssh queues what it does not answer
// itself, so a server that keeps asking would grow that queue without end, and one waiting for
// an answer would stall the host until its deadline.
void executor::refuseServerRequests() {
  ssh_session s = client.get();
  sessionCallbacks_ = {};
  ssh_callbacks_init(&sessionCallbacks_);
  sessionCallbacks_.userdata = this;
  sessionCallbacks_.global_request_function = &executor::onGlobalRequest;
  ssh_set_callbacks(s, &sessionCallbacks_);
  ssh_set_message_callback(s, &executor::onMessage, this);
  // Whatever came in with the end of authentication is already queued.
  ssh_execute_message_callbacks(s);
}

void executor::onGlobalRequest(ssh_session, ssh_message message, void*) {
  // libssh would accept a keepalive; refused like everything else. libssh frees the message.
  ssh_message_reply_default(message);
}

int executor::onMessage(ssh_session, ssh_message, void*) {
  return 1;  // libssh sends its refusal (or nothing when no reply is wanted) and frees it
}

void executor::connectFailed(std::string_view text) {
  record_.ConnectTime = Timestamp::Now();
  record_.EndTime = record_.ConnectTime;
  record_.ExitCode = classifyConnectError(text);
  record_.Result = text;
  record_.Success = false;
  complete(std::move(record_));
}

void executor::onIo(uint32_t events) {
  switch (state_) {
    case state::connecting: {
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      int err = common::FinishConnect(connectingFd_.get());
      if (err == 0) {
        loop_->cancelTimer(id_, Loop::timerKind::dial);
        return startHandshake(std::move(connectingFd_));
      }
      if (firstDialError_.empty()) {
        firstDialError_ = common::DialSyscallError(endpoints_[endpointIndex_], "connect", err);
      }
      connectingFd_.reset();  // closing it also drops it from epoll
      watchedFd_ = -1;
      ++endpointIndex_;
      return tryNextEndpoint();
    }
    case state::handshaking:
      return driveHandshake();
    case state::openingSession:
    case state::starting:
    case state::running:
    case state::killing:
      return driveSession();
    default:
      return;
  }
}

// The session: open, exec, then wait for the channel to close.
void executor::driveSession() {
  if (state_ == state::openingSession) {
    int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) {
      if (connectionLost()) return captureFinished(sessionOutcome::otherError);
      return watchSocket(wantedEvents());
    }
    if (rc != SSH_OK) {
      channel_.reset();  // a session that failed to open is never closed
      return captureFinished(sessionOutcome::otherError);
    }
    state_ = state::starting;
  }
  if (state_ == state::starting) {
    int rc = ssh_channel_request_exec(channel_.get(), settings_->command.c_str());
    if (rc == SSH_AGAIN) {
      if (connectionLost()) return captureFinished(sessionOutcome::otherError);
      return watchSocket(wantedEvents());
    }
    if (rc != SSH_OK) return captureFinished(sessionOutcome::otherError);
    // No standard input is forwarded.
    ssh_channel_send_eof(channel_.get());
    if (settings_->async) return captureFinished(sessionOutcome::success);
    state_ = state::running;
  }
  if (state_ == state::running) {
    pump();
    if (channelClosed_ || connectionLost() || ssh_channel_is_closed(channel_.get())) {
      return captureFinished(currentOutcome());
    }
    watchSocket(wantedEvents());
  }
  if (state_ == state::killing) {
    pump();
    // Done once the request has left and the host has answered it, or nothing more can
    // come; otherwise the grace timer ends the wait.
    bool sent = !(ssh_get_poll_flags(client.get()) & SSH_WRITE_PENDING);
    if (connectionLost() || (sent && (channelClosed_ || ssh_channel_is_closed(channel_.get())))) {
      return timedOut();
    }
    watchSocket(wantedEvents());
  }
}

bool executor::connectionLost() const {
  ssh_session s = client.get();
  if (!ssh_is_connected(s)) return true;
  // A fatal error (an oversized or unexpected packet, a failed key re-exchange) leaves libssh
  // "connected" but reading nothing more: without this the host would sit out its deadline.
  if (ssh_get_status(s) & SSH_CLOSED_ERROR) return true;
  return !fatalAtTakeover_ && ssh_get_error_code(s) == SSH_FATAL;
}

sessionOutcome executor::currentOutcome() const {
  if (exitStatus_) return *exitStatus_ == 0 ? sessionOutcome::success : sessionOutcome::exitStatus;
  if (exitSignal_) return sessionOutcome::exitStatus;
  return sessionOutcome::missingStatus;
}

uint32_t executor::wantedEvents() const {
  uint32_t ev = EPOLLIN;
  if (ssh_get_poll_flags(client.get()) & SSH_WRITE_PENDING) ev |= EPOLLOUT;
  return ev;
}

void executor::pump() {
  // Reads what has arrived and hands it to the callbacks without blocking.
  // Channel polling stops reading at end of data, before the exit status and the close
  // arrive; an event of the session's own keeps reading packets.
  if (!event_) {
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), client.get()) != SSH_OK) return;
    eventSession_ = client.get();
  }
  // libssh reads at most 4 KiB per poll: keep reading while data is waiting, up to a bound
  // that lets the loop's other hosts have their turn.
  for (int i = 0; i < 64 && !channelClosed_; ++i) {
    if (ssh_event_dopoll(event_.get(), 0) != SSH_OK) break;
  }
}

int executor::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                            void* self) {
  auto* e = static_cast<executor*>(self);
  std::string_view chunk(static_cast<const char*>(data), len);
  writer* sink = isStderr ? e->stderr_.get() : e->stdout_.get();
  if (sink != nullptr && len > 0) sink->Write(chunk);
  return static_cast<int>(len);
}

void executor::onChannelClose(ssh_session, ssh_channel, void* self) {
  static_cast<executor*>(self)->channelClosed_ = true;
}

void executor::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
  // The field is an unsigned 32-bit number that libssh hands over as an int: 4294967295 must
  // not come out as -1, one of our own codes.
  static_cast<executor*>(self)->exitStatus_ = static_cast<uint32_t>(status);
}

void executor::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*,
                            const char*, void* self) {
  static_cast<executor*>(self)->exitSignal_ = signal != nullptr ? signal : "";
}

void executor::smartOutput() {
  stdout_ = std::make_shared<singleWriter>();
  stderr_ = std::make_shared<singleWriter>();
}

void executor::output() {
  auto w = std::make_shared<singleWriter>();
  stdout_ = w;
  stderr_ = w;
}

void executor::colorOutput() {
  colorBuffer_ = std::make_shared<singleColorWriter>();
  stdout_ = std::make_shared<colorWriter>(colorBuffer_.get(), false);
  stderr_ = std::make_shared<colorWriter>(colorBuffer_.get(), true);
}

chunkedBytes executor::takeCapturedBytes(bool runFailed) {
  chunkedBytes* b = nullptr;
  if (colorBuffer_) {
    b = &colorBuffer_->b;
  } else if (settings_->smart) {
    b = &static_cast<singleWriter&>(*(runFailed ? stderr_ : stdout_)).b;
  } else {
    b = &static_cast<singleWriter&>(*stdout_).b;
  }
  b->shrinkToFit();
  return std::move(*b);
}

void executor::captureFinished(sessionOutcome outcome) {
  if (channel_) {
    ssh_channel_close(channel_.get());
    channel_.reset();
  }
  chunkedBytes b = takeCapturedBytes(outcome != sessionOutcome::success);
  if (outcome == sessionOutcome::success) {
    record_.Success = true;
  } else if (outcome == sessionOutcome::exitStatus) {
    record_.ExitCode = exitStatus_ ? *exitStatus_ : exitCodeForSignal(*exitSignal_);
  }
  trimTrailingNewline(b, settings_->disableColor);
  record_.Result = std::move(b);
  record_.EndTime = Timestamp::Now();
  complete(std::move(record_));
}

}  // namespace vorn
