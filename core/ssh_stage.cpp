#include "core/ssh_stage.hpp"

namespace vorn {

StageStatus SshStage::start(common::UniqueFd socket, common::SshConnectParams params) {
  auto begun = handshake_.begin(std::move(socket), std::move(params));
  if (!begun) {
    // libssh could not be set up: not the server's doing.
    failure_ = HostFailure{FailureKind::other, begun.error()};
    return StageStatus::failed;
  }
  return step(0);
}

StageStatus SshStage::onIo(uint32_t events) { return step(events); }

StageStatus SshStage::step(uint32_t events) {
  switch (handshake_.step(events)) {
    case common::SshConnect::Progress::Again:
      return StageStatus::waiting;
    case common::SshConnect::Progress::Failed:
      // Every text of a failed handshake starts "ssh: handshake failed".
      failure_ = HostFailure{FailureKind::handshake, handshake_.errorText()};
      return StageStatus::failed;
    case common::SshConnect::Progress::Done:
      break;
  }
  return StageStatus::done;
}

}  // namespace vorn
