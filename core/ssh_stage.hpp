#pragma once
// The second stage, on the connected socket: the server's identification line, key exchange,
// the host-key check and authentication (common::SshConnect does the work).
#include "common/fd.hpp"
#include "common/ssh_connect.hpp"
#include "core/host_outcome.hpp"
#include "core/stage.hpp"

namespace vorn {

class SshStage {
 public:
  // Takes the socket over and runs as far as it goes without waiting.
  StageStatus start(common::UniqueFd socket, common::SshConnectParams params);
  StageStatus onIo(uint32_t events);

  // The socket, -1 once libssh has closed it.
  int fd() const { return handshake_.fd(); }
  uint32_t wantedEvents() const { return handshake_.wantedEvents(); }
  // Once done: the authenticated session.
  common::SshSession takeSession() { return handshake_.takeSession(); }
  // Once failed.
  HostFailure takeFailure() { return std::move(failure_); }

 private:
  StageStatus step(uint32_t events);

  common::SshConnect handshake_;
  HostFailure failure_;
};

}  // namespace vorn
