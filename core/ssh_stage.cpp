#include "core/ssh_stage.hpp"

#include <errno.h>
#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "common/base64.hpp"
#include "common/os_error.hpp"
#include "common/ssh_options.hpp"
#include "core/ssh_failure_text.hpp"

namespace vorn {
namespace {

// The server's identification line must have ended within this many bytes.
constexpr size_t kMaxBannerBytes = 255;

// Whether the server has closed or reset the connection. A read of 0 cannot tell while the
// bytes already peeked at are still queued in front of the close.
bool peerGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// libssh marks a session broken (a packet over its size limit, a message its filter
// rejects, a failed key exchange) without ending it: ssh_is_connected() still says yes.
bool brokenByLibssh(ssh_session s) {
  return ssh_get_error_code(s) == SSH_FATAL || (ssh_get_status(s) & SSH_CLOSED_ERROR) != 0;
}

// libssh keeps only its last error text, and when the server disconnects right after a
// failed negotiation, a socket error replaces "no match for method ..." within the same
// ssh_connect call. Every error is also handed to the log callback as it is set; the
// handshake being stepped on this thread keeps the negotiation failure from there. libssh's
// log level and callback are per thread, so each loop thread installs them for itself.
thread_local std::string* tKexMismatch = nullptr;

void onLibsshLog(int, const char*, const char* text, void*) {
  if (tKexMismatch != nullptr && tKexMismatch->empty() &&
      std::strstr(text, "no match for method ") != nullptr) {
    *tKexMismatch = text;
  }
}

void installLogHook() {
  thread_local bool installed = false;
  if (installed) return;
  ssh_set_log_callback(&onLibsshLog);
  ssh_set_log_level(SSH_LOG_WARN);  // errors are logged from this level on
  installed = true;
}

// Points the log callback at one handshake while it is being stepped.
class KexMismatchScope {
 public:
  explicit KexMismatchScope(std::string* sink) { tKexMismatch = sink; }
  ~KexMismatchScope() { tKexMismatch = nullptr; }
  KexMismatchScope(const KexMismatchScope&) = delete;
  KexMismatchScope& operator=(const KexMismatchScope&) = delete;
};

}  // namespace

StageStatus SshStage::start(common::UniqueFd socket, SshPeer peer, const HostSettings& settings,
                            ssh_key key) {
  peer_ = std::move(peer);
  settings_ = &settings;
  key_ = key;
  session_.reset(ssh_new());
  if (!session_) {
    // libssh could not be set up: not the server's doing.
    failure_ = HostFailure{FailureKind::other, "ssh: cannot allocate a session"};
    return StageStatus::failed;
  }
  common::SessionOptions options;
  const common::KnownHostsFile* knownHosts = settings.knownHosts.get();
  if (knownHosts != nullptr && knownHosts->hosts) {
    // Offer first the key types known for this host, so the server presents one we can check.
    listed_ = knownHosts->hosts->listing(peer_.host, peer_.port);
    options.preferredHostKeys = knownHosts->hosts->preferredHostKeyAlgorithms(listed_);
  }
  // The host key is checked here against the name as dialled, so libssh, which refuses names
  // that OpenSSH takes, is told the peer's address instead.
  options.host = peer_.address.empty() ? peer_.host : peer_.address;
  options.port = peer_.port;
  options.username = settings.username;
  options.sshDir = settings.sshDir;
  options.fd = socket.get();
  auto set = common::setSessionOptions(session_.get(), options);
  if (!set) {
    failure_ = HostFailure{FailureKind::other, "ssh: " + set.error()};
    return StageStatus::failed;
  }
  fd_ = socket.release();  // closed by this stage until libssh takes it over
  return step(0);
}

StageStatus SshStage::onIo(uint32_t events) {
  return step(events);
}

SshStage::~SshStage() {
  // A host given up on, or failed, while its banner was awaited: nobody else closes it.
  if (fd_ >= 0 && !fdHandedOver_) ::close(fd_);
}

int SshStage::fd() const {
  if (!session_) return -1;
  return state_ == State::greeting || state_ == State::banner ? fd_ : ssh_get_fd(session_.get());
}

uint32_t SshStage::wantedEvents() const {
  // While only peeking at the banner, wake up on new data or the end of the connection,
  // not on data already seen.
  if (state_ == State::greeting || state_ == State::banner) return EPOLLIN | EPOLLRDHUP | EPOLLET;
  uint32_t ev = EPOLLIN;
  if (session_ && (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING)) ev |= EPOLLOUT;
  return ev;
}

StageStatus SshStage::fail(const std::string& cause) {
  state_ = State::failed;
  failure_ = HostFailure{FailureKind::handshake, std::string(kHandshakeFailed) + cause};
  return StageStatus::failed;
}

StageStatus SshStage::failFromLibssh() {
  if (!kexMismatch_.empty()) return fail(handshakeCause(kexMismatch_));
  return fail(handshakeCause(ssh_get_error(session_.get())));  // empty: "EOF"
}

StageStatus SshStage::succeed() {
  state_ = State::done;
  return StageStatus::done;
}

StageStatus SshStage::noMethodsLeft() {
  return fail(noMethodsLeftCause(tried_));
}

StageStatus SshStage::afterAuth(int rc, const char* method) {
  if (rc == SSH_AUTH_SUCCESS) return succeed();
  if (rc == SSH_AUTH_ERROR) return failFromLibssh();
  // Refused, or accepted only in part: no second method is tried.
  tried_.push_back(method);
  return noMethodsLeft();
}

StageStatus SshStage::checkHostKey() {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session_.get(), &raw) != SSH_OK) return failFromLibssh();
  common::SshKey serverKey(raw);
  // libssh 0.10 exports the wire blob only as base64.
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(serverKey.get(), &b64) != SSH_OK) return failFromLibssh();
  std::optional<std::string> blob = common::base64Decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return fail("ssh: cannot encode the server's host key");
  using Verdict = common::KnownHosts::Verdict;
  Verdict v = Verdict::Unknown;
  const common::KnownHostsFile* file = settings_->knownHosts.get();
  if (file != nullptr && file->hosts) v = file->hosts->check(listed_, *blob);
  if (v == Verdict::Match) return StageStatus::waiting;
  if (file == nullptr) return fail(hostKeyFailureText(v, peer_.host, peer_.port, true, ""));
  return fail(hostKeyFailureText(v, peer_.host, peer_.port, *file));
}

StageStatus SshStage::afterNone() {
  const bool usePassword = !settings_->credentials.password().empty();
  int methods = ssh_userauth_list(session_.get(), nullptr);
  if (usePassword && (methods & SSH_AUTH_METHOD_PASSWORD)) {
    state_ = State::authPassword;
  } else if (!usePassword && (methods & SSH_AUTH_METHOD_PUBLICKEY)) {
    state_ = State::authTryKey;
  } else {
    return noMethodsLeft();
  }
  return StageStatus::waiting;
}

// Looks at the server's first bytes without consuming them: lines before the identification
// line may be skipped, but only within the first 255 bytes. Done once the line is there.
StageStatus SshStage::readBanner(uint32_t events) {
  // Known before peeking: once the server is gone, the peek sees all it ever sent. A close that
  // came later is a new edge of the banner's watch and wakes the next step.
  const bool gone = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  char buf[kMaxBannerBytes + 1];
  ssize_t n = recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return fail("EOF");
  if (n < 0) {
    const int err = errno;
    // EWOULDBLOCK equals EAGAIN on Linux; both are named as POSIX allows them to differ.
    // NOLINTNEXTLINE(misc-redundant-expression)
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      return gone ? fail("EOF") : StageStatus::waiting;
    }
    if (err == ECONNRESET) return fail("EOF");
    return fail("read: " + common::errnoText(err));
  }
  std::string_view seen(buf, static_cast<size_t>(n));
  size_t lineStart = 0;
  // A line feed past the limit ends the search, and so does none at all (npos).
  for (size_t nl = seen.find('\n'); nl < kMaxBannerBytes; nl = seen.find('\n', lineStart)) {
    if (seen.substr(lineStart, 4) == "SSH-") {
      state_ = State::kex;
      return StageStatus::done;
    }
    lineStart = nl + 1;
  }
  if (seen.size() >= kMaxBannerBytes) {
    return fail("ssh: overflow reading version string");
  }
  // The identification line is incomplete and nothing more will come.
  if (gone) return fail("EOF");
  return StageStatus::waiting;
}

StageStatus SshStage::step(uint32_t events) {
  ssh_session s = session_.get();
  installLogHook();
  KexMismatchScope scope(&kexMismatch_);
  for (;;) {
    int rc = SSH_ERROR;
    switch (state_) {
      case State::greeting:
        // Our identification line goes out at once, as from any client, not one trip later
        // after the server's: libssh's first ssh_connect on a socket it was given only
        // writes it, and reads nothing before the banner has been checked below. From this
        // call on, the socket is libssh's, which closes it. A server already gone gets
        // nothing: the banner check reports its close or reset as such.
        state_ = State::banner;
        if (peerGone(fd_)) continue;
        fdHandedOver_ = true;
        rc = ssh_connect(s);
        if (rc == SSH_ERROR || brokenByLibssh(s)) return failFromLibssh();
        state_ = ssh_get_serverbanner(s) == nullptr ? State::banner : State::kex;
        continue;
      case State::banner: {
        StageStatus banner = readBanner(events);
        if (banner == StageStatus::done) continue;
        return banner;
      }
      case State::kex:
        fdHandedOver_ = true;  // already so, unless the server had gone before our line
        rc = ssh_connect(s);
        if (rc == SSH_AGAIN) break;
        if (rc != SSH_OK) return failFromLibssh();
        if (checkHostKey() == StageStatus::failed) return StageStatus::failed;
        state_ = State::authNone;
        continue;
      case State::authNone:
        rc = ssh_userauth_none(s, nullptr);
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc == SSH_AUTH_SUCCESS) return succeed();
        if (rc == SSH_AUTH_ERROR) return failFromLibssh();
        tried_.push_back("none");
        if (afterNone() == StageStatus::failed) return StageStatus::failed;
        continue;
      case State::authPassword:
        rc = ssh_userauth_password(s, nullptr, settings_->credentials.password().c_str());
        if (rc == SSH_AUTH_AGAIN) break;
        return afterAuth(rc, "password");
      case State::authTryKey:
        // Ask first whether the server would take this key; sign only when it would.
        rc = ssh_userauth_try_publickey(s, nullptr, key_);
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc != SSH_AUTH_SUCCESS) return afterAuth(rc, "publickey");
        state_ = State::authKey;
        continue;
      case State::authKey:
        rc = ssh_userauth_publickey(s, nullptr, key_);
        if (rc == SSH_AUTH_AGAIN) break;
        return afterAuth(rc, "publickey");
      case State::done:
        return StageStatus::done;
      case State::failed:
        return StageStatus::failed;
    }
    // Waiting for the socket. Neither a disconnect message from the server nor a session
    // that libssh has marked broken is an error return.
    if (!ssh_is_connected(s) || brokenByLibssh(s)) return failFromLibssh();
    return StageStatus::waiting;
  }
}

}  // namespace vorn
