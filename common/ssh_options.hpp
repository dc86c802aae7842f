#pragma once
// A libssh client session set up to learn nothing from the environment (no ssh_config, no
// known_hosts of libssh's own, no home looked up by uid) and to offer our algorithm lists,
// on a socket that is already connected.
#include <libssh/libssh.h>

#include <string>

#include "common/expected.hpp"

namespace common {

struct SessionOptions {
  // What libssh is told of the host. It checks the syntax of a name and refuses names that
  // OpenSSH takes (db_01, host-, labels over 63 bytes), so a caller that has connected the
  // socket itself passes the peer's numeric address here.
  std::string host;
  int port = 22;
  std::string username;
  std::string sshDir;  // the user's ~/.ssh
  // Host-key algorithms to offer before the others this libssh verifies: those of the keys
  // known for the host, so that the server presents one that can be checked.
  std::string preferredHostKeys;
  int fd = -1;  // the connected socket; libssh takes it over in its first ssh_connect
};

// Sets every option of `session`, non-blocking. The error is libssh's text, or names the option
// that could not be set where libssh gives none.
Status setSessionOptions(ssh_session session, const SessionOptions& options);

// The host-key algorithms offered: `preferred` (comma-separated) first, then the rest of those
// this libssh verifies, each once.
std::string hostKeyOrder(const std::string& preferred);

}  // namespace common
