#include "core/host.hpp"

#include <sys/epoll.h>

#include <utility>

#include "core/dial_failure_text.hpp"
#include "core/key_failure_text.hpp"
#include "core/policy.hpp"

namespace vorn {

std::string dialAddress(const std::string& address) {
  if (address.find(':') == std::string::npos) {
    return address + ":" + std::to_string(vorn::VORNPort);
  }
  return address;
}

Host::Host(uint64_t id, std::string address, Timestamp startTime,
           std::shared_ptr<const HostSettings> settings, HostLoop& loop, Completion onDone)
    : id_(id),
      address_(std::move(address)),
      startTime_(startTime),
      settings_(std::move(settings)),
      loop_(loop),
      onDone_(std::move(onDone)) {}

Host::~Host() {
  // A host dropped unfinished (the loop shutting down): its stage goes with it.
  if (watchedFd_ >= 0 && stageFd() == watchedFd_) loop_.unwatch(watchedFd_);
}

void Host::start() {
  loop_.setTimer(
      id_, HostLoop::TimerKind::deadline,
      startTime_.mono + std::chrono::duration_cast<HostLoop::Clock::duration>(settings_->timeout));
  // A non-empty password wins; otherwise the key is parsed before anything goes on the wire.
  if (settings_->credentials.password().empty()) {
    const auto& key = loop_.parsedKey(settings_->credentials.privateKey());
    if (!key) {
      return finish({HostEnd::failed, {FailureKind::other, keyFailureText(key.error())}, {}});
    }
    key_ = key->get();
  }
  auto target = common::splitDialAddress(dialAddress(address_));
  if (!target) {
    return finish({HostEnd::failed, {FailureKind::dial, addressErrorText(target.error())}, {}});
  }
  after(stage_.emplace<DialStage>(loop_, id_, std::move(*target)).start());
}

void Host::onIo(int fd, uint32_t events) {
  if (finished_) return;
  if (auto* dial = std::get_if<DialStage>(&stage_)) return after(dial->onIo(fd, events));
  // A dial attempt that lost the race can still have an event in the loop's batch.
  if (fd != watchedFd_) return;
  if (auto* ssh = std::get_if<SshStage>(&stage_)) return after(ssh->onIo(events));
  if (auto* exec = std::get_if<ExecStage>(&stage_)) return after(exec->onIo(events));
}

void Host::stepAgain() {
  steppingAgain_ = true;
  if (auto* ssh = std::get_if<SshStage>(&stage_)) {
    after(ssh->onIo(EPOLLOUT));
  } else if (auto* exec = std::get_if<ExecStage>(&stage_)) {
    after(exec->onIo(EPOLLOUT));
  }
  steppingAgain_ = false;
}

void Host::onResolved(std::vector<common::Endpoint> endpoints,
                      const std::optional<common::LookupFailure>& failure) {
  if (finished_) return;
  if (auto* dial = std::get_if<DialStage>(&stage_)) {
    after(dial->onResolved(std::move(endpoints), failure));
  }
}

void Host::onTimer(HostLoop::TimerKind kind) {
  if (finished_) return;
  if (kind == HostLoop::TimerKind::deadline) return onDeadline();
  if (auto* dial = std::get_if<DialStage>(&stage_)) {
    after(kind == HostLoop::TimerKind::dial ? dial->onDialTimer() : dial->onAttemptTimer());
  }
}

void Host::onDeadline() {
  auto* exec = std::get_if<ExecStage>(&stage_);
  if (exec == nullptr) {
    // The attempt is abandoned here: no session is opened and no command started after a
    // host was reported as timed out.
    return finish({HostEnd::deadlineBeforeConnect, {}, {}});
  }
  if (!killing_ && settings_->kill && exec->canKill()) {
    // The remote kill, when asked, before the connection goes; the grace bounds the wait for
    // the request to leave.
    killing_ = true;
    loop_.setTimer(id_, HostLoop::TimerKind::deadline, loop_.now().mono + kKillGrace);
    return after(exec->requestKill());
  }
  finish({HostEnd::deadlineAfterConnect, {}, exec->takeResult()});
}

void Host::onCancel() {
  if (finished_) return;
  if (killing_) {
    // The deadline was taken first.
    return finish({HostEnd::deadlineAfterConnect, {}, std::get<ExecStage>(stage_).takeResult()});
  }
  finish({HostEnd::cancelled, {}, {}});
}

void Host::resumeOutput() {
  if (finished_) return;
  auto* exec = std::get_if<ExecStage>(&stage_);
  if (exec != nullptr && exec->outputHeld()) after(exec->resumeOutput());
}

void Host::after(StageStatus status) {
  if (status == StageStatus::waiting) {
    // libssh asks to hear of a writable socket after every write, also one that went out whole.
    // A socket that has just taken a write is almost always writable still: one more step at
    // once settles that, without a round through the watch to add the event and drop it again.
    if (!steppingAgain_ && (stageEvents() & EPOLLOUT) != 0) return stepAgain();
    return rewatch();
  }
  if (auto* dial = std::get_if<DialStage>(&stage_)) {
    if (status == StageStatus::failed) return finish({HostEnd::failed, dial->takeFailure(), {}});
    return startSsh();
  }
  if (auto* ssh = std::get_if<SshStage>(&stage_)) {
    if (status == StageStatus::failed) return finish({HostEnd::failed, ssh->takeFailure(), {}});
    return startExec();
  }
  if (auto* exec = std::get_if<ExecStage>(&stage_)) {
    finish({killing_ ? HostEnd::deadlineAfterConnect : HostEnd::ran, {}, exec->takeResult()});
  }
}

void Host::startSsh() {
  auto& dial = std::get<DialStage>(stage_);
  common::UniqueFd socket = dial.takeSocket();
  // Still watched, for what the dial waited for.
  watchedFd_ = socket.get();
  watchedEvents_ = DialStage::kWatchedEvents;
  SshPeer peer{dial.target().host, dial.target().port,
               common::endpointAddress(dial.connectedEndpoint())};
  after(stage_.emplace<SshStage>().start(std::move(socket), std::move(peer), *settings_, key_));
}

void Host::startExec() {
  common::SshSession session = std::get<SshStage>(stage_).takeSession();
  key_ = nullptr;
  connectTime_ = loop_.now();
  const ExecStage::OutputTap tap{settings_->observer, &address_, settings_->keepOutput};
  after(stage_.emplace<ExecStage>(std::move(session), settings_->command, settings_->async, tap)
            .start());
}

int Host::stageFd() const {
  if (const auto* ssh = std::get_if<SshStage>(&stage_)) return ssh->fd();
  if (const auto* exec = std::get_if<ExecStage>(&stage_)) return exec->fd();
  return -1;
}

uint32_t Host::stageEvents() const {
  if (const auto* ssh = std::get_if<SshStage>(&stage_)) return ssh->wantedEvents();
  if (const auto* exec = std::get_if<ExecStage>(&stage_)) return exec->wantedEvents();
  return 0;
}

void Host::rewatch() {
  // The dial stage watches its racing sockets itself.
  if (std::holds_alternative<DialStage>(stage_)) return;
  const int fd = stageFd();
  const uint32_t events = stageEvents();
  if (fd < 0) {
    watchedFd_ = -1;  // closed by its owner, which also ended its watch
    return;
  }
  if (fd == watchedFd_ && events == watchedEvents_) return;
  if (fd == watchedFd_) {
    loop_.changeWatch(id_, fd, events);
  } else {
    loop_.watch(id_, fd, events);
  }
  watchedFd_ = fd;
  watchedEvents_ = events;
}

void Host::leaveStage() {
  // Every stage closes its descriptor as it goes, and a closed descriptor leaves the watch by
  // itself: no call of its own to end the watch.
  watchedFd_ = -1;
  stage_.emplace<std::monostate>();
}

void Host::finish(HostOutcome outcome) {
  if (finished_) return;
  finished_ = true;
  leaveStage();  // closes the connection, if any
  HostTimes times{startTime_, connectTime_, loop_.now()};
  onDone_(finishRecord(address_, times, std::move(outcome)));
}

}  // namespace vorn
