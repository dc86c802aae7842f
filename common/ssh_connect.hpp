#pragma once
// The SSH stage of a host on an already connected socket: handshake,
// host-key check against our own known_hosts reader, and exactly one authentication method
// after "none". Non-blocking: step() is called again whenever the socket is ready.
#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "common/known_hosts.hpp"
#include "common/ssh_handles.hpp"

namespace common {

struct SshConnectParams {
  std::string host;  // as dialled, without brackets: the name known_hosts is searched for
  // The connected peer's numeric address, which is all libssh is told of the host; the name
  // when empty.
  std::string address;
  int port = 22;
  std::string username;
  // Exactly one of these is used: the password when `usePassword`, else the key.
  bool usePassword = false;
  // Borrowed from the run, which outlives the connection: no copy of the password per host.
  const std::string* password = nullptr;
  ssh_key key = nullptr;  // borrowed; must outlive the stage
  std::string sshDir;     // the user's ~/.ssh, so libssh never looks up a home by uid
  const KnownHostsFile* knownHosts = nullptr;
};

class SshConnect {
 public:
  enum class Progress { Again, Done, Failed };

  SshConnect() = default;
  // Closes the socket while it is still ours: libssh takes it over only in its first
  // ssh_connect, and ssh_free leaves a socket it was merely given open.
  ~SshConnect();
  SshConnect(const SshConnect&) = delete;
  SshConnect& operator=(const SshConnect&) = delete;

  // Takes ownership of the connected socket. Fails only when libssh cannot be set up.
  Status begin(UniqueFd fd, SshConnectParams params);
  // Drives the handshake as far as it goes without blocking. `ready` holds the epoll events that
  // woke this step (none for the first): they tell a server that has gone.
  Progress step(uint32_t ready = 0);
  // What to wait for before the next step(): EPOLLIN, plus EPOLLOUT when libssh has
  // unsent data.
  uint32_t wantedEvents() const;
  // The full error text of a failed stage ("ssh: handshake failed: ...").
  const std::string& errorText() const { return error_; }
  ssh_session session() const { return session_.get(); }
  // The socket to wait on: the one given to begin() while the server's identification line is
  // awaited, then libssh's, which is -1 once libssh has closed it.
  int fd() const;
  SshSession takeSession() { return std::move(session_); }

 private:
  enum class State {
    Greeting,
    Banner,
    Kex,
    AuthNone,
    AuthTryKey,
    AuthKey,
    AuthPassword,
    Done,
    Failed
  };
  Progress fail(const std::string& cause);
  Progress failFromLibssh();
  Progress afterNone();
  Progress checkHostKey();
  Progress noMethodsLeft();

  SshSession session_;
  SshConnectParams params_;
  Progress readBanner(uint32_t ready);

  State state_ = State::Greeting;
  int fd_ = -1;
  bool fdHandedOver_ = false;  // ssh_connect has been called: libssh closes the socket
  std::vector<std::string> tried_;
  KnownHosts::Listing listed_;  // the host's known_hosts lines, looked up once
  std::string kexMismatch_;  // libssh's negotiation failure, kept before a later error hides it
  std::string error_;
};

// Rewrites libssh's error texts into the cause shown after "ssh: handshake failed: ".
std::string handshakeCause(const std::string& libsshError);

}  // namespace common
