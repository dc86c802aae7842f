#pragma once
// A one-connection SSH server on loopback for unit tests, run by libssh on a thread of its own.
// It accepts password authentication and one session channel, and can stop answering at any
// step, so that a test can hold a host in that step while its deadline or the cancellation
// strikes.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

class SshPeer {
 public:
  // Where the peer stops answering (and waits for the client to go).
  enum class step {
    none,            // runs the command's script to its end
    banner,          // accepts the connection and says nothing
    keyExchange,     // sends its identification line and nothing more
    authentication,  // leaves the password request unanswered
    channelOpen,     // leaves the session channel unanswered
    exec,            // leaves the exec request unanswered
    running,         // sends the output, then neither exit status nor close
  };
  struct Script {
    step stallAt = step::none;
    std::string out;
    std::string err;
    std::optional<uint32_t> exitStatus = 0;
    bool obeyKill = true;  // with Step::running: a "KILL" request ends the command
  };

  explicit SshPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey_);
    char* b64 = nullptr;
    ssh_pki_export_pubkey_base64(hostKey_, &b64);
    knownHostsLine_ = "[127.0.0.1]:" + std::to_string(port_) + " ssh-ed25519 " + b64 + "\n";
    ssh_string_free_char(b64);
    thread_ = std::thread([this] { serve(); });
  }
  ~SshPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    if (!keyGivenToBind_) ssh_key_free(hostKey_);  // the bind frees the key it was given
  }
  SshPeer(const SshPeer&) = delete;
  SshPeer& operator=(const SshPeer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& knownHostsLine() const { return knownHostsLine_; }
  // Whether the connection has reached the step it stalls at.
  bool stalled() const { return stalled_; }
  // Whether the client has closed the connection.
  bool clientGone() const { return clientGone_; }
  // Signal requests received, in order.
  std::vector<std::string> signals() const {
    std::lock_guard lock(mu_);
    return signals_;
  }

 private:
  void serve() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    if (script_.stallAt == step::banner) return holdRaw(fd, true);
    if (script_.stallAt == step::keyExchange) {
      static constexpr char kLine[] = "SSH-2.0-peer\r\n";
      (void)!::write(fd, kLine, sizeof kLine - 1);
      return holdRaw(fd, true);
    }
    ssh_bind bind = ssh_bind_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey_);
    keyGivenToBind_ = true;
    ssh_session s = ssh_new();
    if (ssh_bind_accept_fd(bind, s, fd) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) {
      converse(s);
    } else {
      clientGone_ = true;
    }
    ssh_disconnect(s);
    ssh_free(s);
    ssh_bind_free(bind);
  }

  // Says nothing more; reads what comes until the client closes or the test ends.
  void holdRaw(int fd, bool ownsFd) {
    stalled_ = true;
    char sink[4096];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
        clientGone_ = true;
        break;
      }
    }
    if (ownsFd) ::close(fd);
  }

  void converse(ssh_session s) {
    ssh_channel channel = nullptr;
    while (!stop_) {
      ssh_message m = ssh_message_get(s);
      if (m == nullptr) {
        clientGone_ = true;
        return;
      }
      const int type = ssh_message_type(m);
      const int subtype = ssh_message_subtype(m);
      if (type == SSH_REQUEST_AUTH) {
        if (subtype == SSH_AUTH_METHOD_PASSWORD) {
          if (script_.stallAt == step::authentication) return holdUnanswered(s, m);
          ssh_message_auth_reply_success(m, 0);
        } else {
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
          ssh_message_reply_default(m);
        }
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        if (script_.stallAt == step::channelOpen) return holdUnanswered(s, m);
        channel = ssh_message_channel_request_open_reply_accept(m);
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
        if (script_.stallAt == step::exec) return holdUnanswered(s, m);
        ssh_message_channel_request_reply_success(m);
        ssh_message_free(m);
        return run(s, channel);
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
  }

  // Leaves the request `m` unanswered until the client goes.
  void holdUnanswered(ssh_session s, ssh_message m) {
    ssh_message_free(m);
    holdRaw(ssh_get_fd(s), false);
  }

  static void onSignal(ssh_session, ssh_channel, const char* signal, void* self) {
    auto* peer = static_cast<SshPeer*>(self);
    std::lock_guard lock(peer->mu_);
    peer->signals_.emplace_back(signal);
  }

  void run(ssh_session s, ssh_channel channel) {
    ssh_channel_callbacks_struct cb{};
    ssh_callbacks_init(&cb);
    cb.userdata = this;
    cb.channel_signal_function = &SshPeer::onSignal;
    ssh_set_channel_callbacks(channel, &cb);
    if (!script_.out.empty()) ssh_channel_write(channel, script_.out.data(), script_.out.size());
    if (!script_.err.empty()) {
      ssh_channel_write_stderr(channel, script_.err.data(), script_.err.size());
    }
    if (script_.stallAt == step::running) {
      // The client sends its end of input once it has taken the exec's reply: from then on it
      // is waiting for the command. Channel reads would return at once after that end, so an
      // event of the session's own reads the packets and hands requests to the callbacks.
      ssh_event ev = ssh_event_new();
      ssh_event_add_session(ev, s);
      bool gone = false;
      while (!stop_) {
        if (ssh_event_dopoll(ev, 5) == SSH_ERROR || !ssh_is_connected(s)) {
          gone = true;
          break;
        }
        if (ssh_channel_is_eof(channel)) stalled_ = true;
        if (script_.obeyKill && !signals().empty()) break;
      }
      ssh_event_remove_session(ev, s);
      ssh_event_free(ev);
      if (gone || stop_) {
        clientGone_ = gone;
        return;
      }
      ssh_channel_request_send_exit_signal(channel, "KILL", 0, "", "");
    } else if (script_.exitStatus) {
      ssh_channel_request_send_exit_status(channel, static_cast<int>(*script_.exitStatus));
    }
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    // Waits for the client to close the connection.
    holdRaw(ssh_get_fd(s), false);
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  ssh_key hostKey_ = nullptr;
  bool keyGivenToBind_ = false;  // written by the thread, read after it ended
  std::string knownHostsLine_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> clientGone_{false};
  mutable std::mutex mu_;
  std::vector<std::string> signals_;
  std::thread thread_;
};

// A script in one call: where the peer stalls, what the command writes, how it ends.
inline SshPeer::Script script(SshPeer::step stallAt, std::string out = "", std::string err = "",
                              std::optional<uint32_t> exitStatus = 0) {
  SshPeer::Script s;
  s.stallAt = stallAt;
  s.out = std::move(out);
  s.err = std::move(err);
  s.exitStatus = exitStatus;
  return s;
}

}  // namespace vorn::testing
