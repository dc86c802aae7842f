/*
 * Ties each libssh handle to a unique_ptr whose deleter calls the matching libssh free function,
 * so early returns release it and ownership moves but is never copied.
 */
#pragma once
// Owners of libssh handles.
#include <libssh/libssh.h>

#include <memory>

namespace common {

struct SshKeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyDeleter>;

struct SshSessionDeleter {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionDeleter>;

// A channel refers to its session, so its owner must be destroyed before the session's.
struct SshChannelDeleter {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
using SshChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelDeleter>;

struct SshEventDeleter {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
using SshEvent = std::unique_ptr<std::remove_pointer_t<ssh_event>, SshEventDeleter>;

}  // namespace common
