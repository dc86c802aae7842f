/*
 * Runs as a state machine driven by the loop's callbacks. start() goes straight to connecting for
 * a numeric host and otherwise waits in resolving for onResolved(). From then on
 * startNextAttempt() is the one place that opens sockets, whether it is reached from the lookup's
 * answer, a failed connect or the attempt timer. Each event handler checks state_ first, so a late
 * event changes nothing. The stage ends with either socket_ or failure_ set for its owner to take.
 */
#include "core/dial_stage.hpp"

#include <sys/epoll.h>

#include <algorithm>

#include "core/dial_failure_text.hpp"
#include "core/policy.hpp"

namespace vorn {
namespace {
HostLoop::Clock::time_point fromNow(HostLoop& loop, HostLoop::Clock::duration d) {
  return loop.now().mono + d;
}
}  // namespace

DialStage::DialStage(HostLoop& loop, uint64_t hostId, common::DialTarget target)
    : loop_(loop), hostId_(hostId), target_(std::move(target)) {}

DialStage::~DialStage() {
  dropAttempts();
}

StageStatus DialStage::start() {
  // Set before the lookup and not set again when connecting begins, so the time spent resolving
  // counts against the same limit.
  loop_.setTimer(hostId_, HostLoop::TimerKind::dial, fromNow(loop_, vorn::kDialTimeout));
  if (common::parseNumericHost(target_, endpoints_)) {
    state_ = State::connecting;
    return startNextAttempt();
  }
  state_ = State::resolving;
  loop_.resolve(hostId_, target_.host, target_.port);
  return StageStatus::waiting;
}

StageStatus DialStage::onResolved(std::vector<common::Endpoint> endpoints,
                                  const std::optional<common::LookupFailure>& failure) {
  // An answer can still arrive after the dial timer has failed the stage; it must not start
  // connecting again.
  if (state_ != State::resolving) return StageStatus::waiting;
  if (failure) return fail(lookupFailureText(*failure));
  endpoints_ = std::move(endpoints);
  state_ = State::connecting;
  return startNextAttempt();
}

StageStatus DialStage::startNextAttempt() {
  while (nextEndpoint_ < endpoints_.size()) {
    // The index moves on before the connect is tried, so an address that fails at once is not
    // tried twice.
    const size_t index = nextEndpoint_++;
    auto fd = common::startConnect(endpoints_[index]);
    if (!fd) {
      noteError(index, fd.error());
      continue;
    }
    loop_.watch(hostId_, fd->get(), kWatchedEvents);
    attempts_.push_back(Attempt{std::move(*fd), index});
    // Setting the timer at each start measures the delay from the newest attempt. With the last
    // address started there is nothing left to wait for, so the timer is cancelled.
    if (nextEndpoint_ < endpoints_.size()) {
      loop_.setTimer(hostId_, HostLoop::TimerKind::nextAttempt,
                     fromNow(loop_, kConnectionAttemptDelay));
    } else {
      loop_.cancelTimer(hostId_, HostLoop::TimerKind::nextAttempt);
    }
    return StageStatus::waiting;
  }
  // No address is left to start, but an earlier one may still connect, so failure is reported only
  // when the race is empty.
  if (!attempts_.empty()) return StageStatus::waiting;
  // No attempt and no error means the list itself was empty, which is reported as an unknown host.
  if (!firstError_) {
    return fail(lookupFailureText({target_.host, common::LookupFailure::Reason::noSuchHost, {}}));
  }
  return fail(connectFailureText(*firstError_));
}

StageStatus DialStage::onIo(int fd, uint32_t events) {
  if (state_ != State::connecting) return StageStatus::waiting;
  if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return StageStatus::waiting;
  auto it = std::find_if(attempts_.begin(), attempts_.end(),
                         [fd](const Attempt& a) { return a.socket.get() == fd; });
  if (it == attempts_.end()) return StageStatus::waiting;
  const int err = common::finishConnect(fd);
  if (err == 0) {
    // The winner is moved out and its entry erased before dropAttempts(), which would otherwise
    // unwatch and close it along with the losers.
    socket_ = std::move(it->socket);
    connected_ = it->endpoint;
    attempts_.erase(it);
    dropAttempts();
    loop_.cancelTimer(hostId_, HostLoop::TimerKind::dial);
    loop_.cancelTimer(hostId_, HostLoop::TimerKind::nextAttempt);
    state_ = State::done;
    return StageStatus::done;
  }
  noteError(it->endpoint, {endpoints_[it->endpoint], common::ConnectFailure::Kind::connect, err});
  dropAttempt(*it);
  attempts_.erase(it);
  // A refusal says nothing about the other addresses: the next one need not wait its turn.
  return startNextAttempt();
}

StageStatus DialStage::onAttemptTimer() {
  if (state_ != State::connecting) return StageStatus::waiting;
  return startNextAttempt();
}

StageStatus DialStage::onDialTimer() {
  if (state_ == State::resolving) {
    return fail(lookupFailureText({target_.host, common::LookupFailure::Reason::timedOut, {}}));
  }
  if (state_ == State::connecting) {
    // The limit bounds the whole TCP set-up, over every address tried; the text names the
    // attempt that has waited longest (connecting means one is still racing).
    return fail(connectFailureText(
        {endpoints_[attempts_.front().endpoint], common::ConnectFailure::Kind::timedOut, 0}));
  }
  return StageStatus::waiting;
}

void DialStage::noteError(size_t endpoint, const common::ConnectFailure& failure) {
  // Failures arrive in any order, so the index decides: if address 2 fails first and address 0
  // later, the error of address 0 replaces it, and one from address 1 after that is ignored.
  if (!firstError_ || endpoint < firstErrorEndpoint_) {
    firstError_ = failure;
    firstErrorEndpoint_ = endpoint;
  }
}

void DialStage::dropAttempt(Attempt& attempt) {
  // Unwatched while the descriptor is still open, since after the close its number could already
  // belong to another socket.
  loop_.unwatch(attempt.socket.get());
  attempt.socket.reset();
}

void DialStage::dropAttempts() {
  for (Attempt& a : attempts_) dropAttempt(a);
  attempts_.clear();
}

StageStatus DialStage::fail(std::string text) {
  state_ = State::failed;
  dropAttempts();
  // Every text of this stage starts "dial tcp".
  failure_ = HostFailure{FailureKind::dial, std::move(text)};
  return StageStatus::failed;
}

}  // namespace vorn
