/*
 * Takes one host from a name to a connected socket, through resolving (skipped for a numeric
 * address) and connecting, to done or failed. Addresses are tried one at a time in list order,
 * with endpointIndex_ marking the current one. The stage moves only when called: the steps return
 * waiting, done or failed, and fd() with wantedEvents() tells what to watch meanwhile.
 */
#include "vorn/dial_stage.hpp"

#include <sys/epoll.h>

#include <algorithm>

#include "vorn/policy.hpp"

namespace vorn {

DialStage::DialStage(HostLoop& loop, uint64_t hostId, common::DialTarget target)
    : loop_(loop), hostId_(hostId), target_(std::move(target)) {}

// A non-blocking connect reports its end by making the socket writable.
uint32_t DialStage::wantedEvents() const { return EPOLLOUT; }

StageStatus DialStage::start() {
  loop_.setTimer(hostId_, HostLoop::TimerKind::dial,
                 loop_.now().mono +
                     std::chrono::duration_cast<HostLoop::Clock::duration>(vorn::dialTimeout));
  if (common::parseNumericHost(target_, endpoints_)) {
    state_ = State::connecting;
    return tryNextEndpoint();
  }
  state_ = State::resolving;
  loop_.resolve(hostId_, target_.host, target_.port);
  return StageStatus::waiting;
}

StageStatus DialStage::onResolved(std::vector<common::Endpoint> endpoints,
                                  const std::string& error) {
  // An answer arriving after the dial timer has failed the stage is dropped here; otherwise it
  // would start connecting again.
  if (state_ != State::resolving) return StageStatus::waiting;
  if (!error.empty()) return fail(error);
  endpoints_ = std::move(endpoints);
  state_ = State::connecting;
  return tryNextEndpoint();
}

StageStatus DialStage::tryNextEndpoint() {
  // If startConnect fails at once for address 0 and succeeds for address 1, the index rests at 1,
  // which connectedEndpoint() later relies on.
  while (endpointIndex_ < endpoints_.size()) {
    auto fd = common::startConnect(endpoints_[endpointIndex_]);
    if (fd) {
      socket_ = std::move(*fd);
      return StageStatus::waiting;
    }
    if (firstError_.empty()) firstError_ = fd.error();
    ++endpointIndex_;
  }
  // No recorded error means that the address list was empty.
  return fail(firstError_.empty() ? common::lookupError(target_.host, "no such host")
                                  : firstError_);
}

StageStatus DialStage::onIo(uint32_t events) {
  if (state_ != State::connecting) return StageStatus::waiting;
  if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return StageStatus::waiting;
  int err = common::finishConnect(socket_.get());
  if (err == 0) {
    loop_.cancelTimer(hostId_, HostLoop::TimerKind::dial);
    state_ = State::done;
    return StageStatus::done;
  }
  if (firstError_.empty()) {
    firstError_ = common::dialSyscallError(endpoints_[endpointIndex_], "connect", err);
  }
  socket_.reset();  // closing it also drops it from the watch
  ++endpointIndex_;
  return tryNextEndpoint();
}

StageStatus DialStage::onDialTimer() {
  if (state_ == State::resolving) return fail(common::lookupError(target_.host, "i/o timeout"));
  // Between calls this state implies an attempt under way, since tryNextEndpoint fails the stage
  // once the list is spent; so the list is not empty and size() - 1 cannot wrap.
  if (state_ == State::connecting) {
    // The limit bounds the whole TCP set-up, over every address tried.
    const common::Endpoint& ep = endpoints_[std::min(endpointIndex_, endpoints_.size() - 1)];
    return fail(common::dialTimeoutError(ep));
  }
  return StageStatus::waiting;
}

StageStatus DialStage::fail(std::string text) {
  state_ = State::failed;
  socket_.reset();
  // Every text of this stage starts "dial tcp".
  failure_ = HostFailure{FailureKind::dial, std::move(text)};
  return StageStatus::failed;
}

}  // namespace vorn
