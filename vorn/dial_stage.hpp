#pragma once
// The first stage: the name looked up (unless it is an IP literal) and a TCP connection made to
// one of its addresses, the whole within the dial limit.
#include <string>
#include <vector>

#include "common/dial.hpp"
#include "common/fd.hpp"
#include "vorn/host_loop.hpp"
#include "vorn/host_outcome.hpp"
#include "vorn/stage.hpp"

namespace vorn {

class DialStage {
 public:
  DialStage(HostLoop& loop, uint64_t hostId, common::DialTarget target);

  // Starts the dial limit, then the lookup or the first connect.
  StageStatus start();
  StageStatus onResolved(std::vector<common::Endpoint> endpoints, const std::string& error);
  StageStatus onIo(uint32_t events);
  StageStatus onDialTimer();

  // The connecting socket, -1 while the name is being looked up.
  int fd() const { return socket_.get(); }
  uint32_t wantedEvents() const;
  const common::DialTarget& target() const { return target_; }
  // Once done: the connected socket.
  common::UniqueFd takeSocket() { return std::move(socket_); }
  // Once done: the address the socket is connected to.
  const common::Endpoint& connectedEndpoint() const { return endpoints_[endpointIndex_]; }
  // Once failed.
  HostFailure takeFailure() { return std::move(failure_); }

 private:
  enum class State { idle, resolving, connecting, done, failed };
  StageStatus tryNextEndpoint();
  StageStatus fail(std::string text);

  HostLoop& loop_;
  const uint64_t hostId_;
  common::DialTarget target_;
  State state_ = State::idle;
  std::vector<common::Endpoint> endpoints_;
  size_t endpointIndex_ = 0;
  std::string firstError_;  // the one reported when every address fails
  common::UniqueFd socket_;
  HostFailure failure_;
};

}  // namespace vorn
