#pragma once
// The second stage, on the connected socket: the server's identification line, key exchange,
// the host-key check against our own known_hosts reader, and exactly one authentication method
// after "none". Non-blocking: stepped again whenever the socket is ready.
#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/known_hosts.hpp"
#include "common/ssh_handles.hpp"
#include "core/host_outcome.hpp"
#include "core/host_settings.hpp"
#include "core/stage.hpp"

namespace vorn {

// The server as dialled.
struct SshPeer {
  std::string host;  // without brackets: the name known_hosts is searched for
  int port = 22;
  // The connected peer's numeric address, which is all libssh is told of the host; the name
  // when empty.
  std::string address;
};

class SshStage {
 public:
  SshStage() = default;
  // Closes the socket while it is still ours: libssh takes it over only in its first
  // ssh_connect, and ssh_free leaves a socket it was merely given open.
  ~SshStage();
  SshStage(const SshStage&) = delete;
  SshStage& operator=(const SshStage&) = delete;

  // Takes the socket over and runs as far as it goes without waiting. `settings` and `key`
  // (used unless the settings carry a password) are borrowed and must outlive the stage.
  StageStatus start(common::UniqueFd socket, SshPeer peer, const HostSettings& settings,
                    ssh_key key);
  // `events` are the epoll events that woke this step: they tell a server that has gone.
  StageStatus onIo(uint32_t events);

  // The socket to wait on: the one given to start() while the server's identification line is
  // awaited, then libssh's, which is -1 once libssh has closed it.
  int fd() const;
  // EPOLLIN, plus EPOLLOUT when libssh has unsent data.
  uint32_t wantedEvents() const;
  // Once done: the authenticated session.
  common::SshSession takeSession() { return std::move(session_); }
  // Once failed.
  HostFailure takeFailure() { return std::move(failure_); }

 private:
  enum class State {
    greeting,
    banner,
    kex,
    authNone,
    authTryKey,
    authKey,
    authPassword,
    done,
    failed
  };
  StageStatus step(uint32_t events);
  StageStatus readBanner(uint32_t events);
  StageStatus checkHostKey();
  StageStatus afterNone();
  StageStatus noMethodsLeft();
  // After an authentication call's final answer `rc` for `method`.
  StageStatus afterAuth(int rc, const char* method);
  StageStatus fail(const std::string& cause);
  StageStatus failFromLibssh();
  StageStatus succeed();

  common::SshSession session_;
  SshPeer peer_;
  const HostSettings* settings_ = nullptr;
  ssh_key key_ = nullptr;
  State state_ = State::greeting;
  int fd_ = -1;
  bool fdHandedOver_ = false;  // ssh_connect has been called: libssh closes the socket
  std::vector<std::string> tried_;
  common::KnownHosts::Listing listed_;  // the host's known_hosts lines, looked up once
  std::string kexMismatch_;  // libssh's negotiation failure, kept before a later error hides it
  HostFailure failure_;
};

}  // namespace vorn
