#include "common/ssh_connect.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <libssh/callbacks.h>

#include "common/base64.hpp"
#include "common/os_error.hpp"

namespace common {
namespace {

constexpr const char* kHandshakeFailed = "ssh: handshake failed: ";

// libssh's message for the last failure, or `fallback` where libssh set none: a record never
// ends in an empty reason.
std::string libsshErrorOr(ssh_session s, const std::string& fallback) {
  const char* msg = ssh_get_error(s);
  return msg != nullptr && *msg != '\0' ? std::string(msg) : fallback;
}

// libssh's default ciphers, with the AES-GCM forms first: they run on OpenSSL's hardware
// AES, several times faster than libssh's own Poly1305 on bulk output.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";

// libssh's defaults, then the SHA-1 forms that servers of older distributions still need
// and that libssh leaves out of its defaults. Stronger ones first: a server that has any of
// libssh's defaults negotiates exactly what it would without the additions.
constexpr const char* kKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";
// libssh's "no" still offers zlib@openssh.com after "none"; compression is never offered.
constexpr const char* kCompression = "none";

// Given to libssh for both of its known_hosts files. We check host keys ourselves from the file
// read once per run and set the host-key order; libssh would otherwise read and parse the whole
// user file again inside every ssh_connect, on the loop thread, only to order algorithms we have
// ordered already. This path can never exist (/dev/null is no directory), so opening it fails
// at once, and libssh takes a missing file as an empty one. (An empty path it refuses.)
constexpr const char* kNoKnownHosts = "/dev/null/known_hosts";

// The server's identification line must have ended within this many bytes.
constexpr size_t kMaxBannerBytes = 255;

// Host-key algorithms this libssh verifies; the ones known for the host go first.
// Certificates are left out: libssh checks no certificate against a certification
// authority, and a host that presents one could never match a plain known_hosts key.
// DSA is left out because this libssh does not accept "ssh-dss" as a host-key algorithm.
constexpr const char* kHostKeyAlgorithms[] = {
    "ssh-ed25519",  "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
    "rsa-sha2-512", "rsa-sha2-256",        "ssh-rsa"};

std::string hostKeyOrder(const std::string& preferred) {
  std::string out = preferred;
  std::string padded = "," + preferred + ",";
  for (const char* alg : kHostKeyAlgorithms) {
    if (padded.find("," + std::string(alg) + ",") != std::string::npos) continue;
    if (!out.empty()) out += ",";
    out += alg;
  }
  return out;
}

// Key types we accept for user authentication; ssh-rsa stays so that an RSA key still works
// against a server that does not announce server-sig-algs.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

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

std::string joinMethods(const std::vector<std::string>& tried) {
  std::string out = "[";
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i) out += ' ';
    out += tried[i];
  }
  return out + "]";
}

// "a,b,c" -> "[a b c]"
std::string listFromCommas(std::string_view s) {
  std::string out = "[";
  for (char c : s) out += (c == ',') ? ' ' : c;
  return out + "]";
}

std::string algorithmKind(std::string_view method) {
  if (method == "kex algos") return "key exchange";
  if (method == "server host key algo") return "host key";
  if (method == "encryption client->server") return "client to server cipher";
  if (method == "encryption server->client") return "server to client cipher";
  if (method == "mac algo client->server") return "client to server MAC";
  if (method == "mac algo server->client") return "server to client MAC";
  if (method == "compression algo client->server") return "client to server compression";
  if (method == "compression algo server->client") return "server to client compression";
  return std::string(method);
}

}  // namespace

std::string handshakeCause(const std::string& msg) {
  // "kex error : no match for method kex algos: server [a,b], client [c,d]"
  size_t at = msg.find("no match for method ");
  if (at != std::string::npos) {
    size_t start = at + std::string_view("no match for method ").size();
    size_t colon = msg.find(": server [", start);
    size_t clientAt = msg.find("], client [", start);
    if (colon != std::string::npos && clientAt != std::string::npos) {
      std::string method = msg.substr(start, colon - start);
      size_t serverStart = colon + std::string_view(": server [").size();
      std::string server = msg.substr(serverStart, clientAt - serverStart);
      size_t clientStart = clientAt + std::string_view("], client [").size();
      size_t clientEnd = msg.find(']', clientStart);
      std::string client = msg.substr(clientStart, clientEnd == std::string::npos
                                                       ? std::string::npos
                                                       : clientEnd - clientStart);
      return "ssh: no common algorithm for " + algorithmKind(method) +
             "; client offered: " + listFromCommas(client) +
             ", server offered: " + listFromCommas(server);
    }
  }
  // A plain close by the server reads as end of file.
  if (msg.empty() || msg.find("Socket error: disconnected") != std::string::npos ||
      msg.find("Connection closed") != std::string::npos ||
      msg.find("Socket closed") != std::string::npos ||
      msg.find("Remote host closed") != std::string::npos) {
    return "EOF";
  }
  return msg;
}

Status SshConnect::begin(UniqueFd fd, SshConnectParams params) {
  params_ = std::move(params);
  session_.reset(ssh_new());
  if (!session_) return Error{"ssh: cannot allocate a session"};
  ssh_session s = session_.get();
  std::string preferred;
  if (params_.knownHosts != nullptr && params_.knownHosts->hosts) {
    // Offer first the key types known for this host, so the server presents one we can check.
    listed_ = params_.knownHosts->hosts->listing(params_.host, params_.port);
    preferred = params_.knownHosts->hosts->preferredHostKeyAlgorithms(listed_);
  }
  const std::string hostKeys = hostKeyOrder(preferred);
  // libssh checks the syntax of the name it is given and refuses names that OpenSSH takes
  // (db_01, host-, labels over 63 bytes). The socket is connected already and the host key is
  // checked here against the name as dialled, so libssh is told the peer's address instead.
  const std::string& libsshHost = params_.address.empty() ? params_.host : params_.address;
  int off = 0;
  int fdNum = fd.get();
  long timeoutSecs = 0;
  struct Setting {
    ssh_options_e option;
    const void* value;
    const char* name;  // for the message when libssh gives none
  };
  const Setting settings[] = {
      {SSH_OPTIONS_PROCESS_CONFIG, &off, "configuration processing"},
      {SSH_OPTIONS_SSH_DIR, params_.sshDir.c_str(), "SSH directory"},
      {SSH_OPTIONS_HOST, libsshHost.c_str(), "host"},
      {SSH_OPTIONS_PORT, &params_.port, "port"},
      {SSH_OPTIONS_USER, params_.username.c_str(), "user name"},
      {SSH_OPTIONS_KNOWNHOSTS, kNoKnownHosts, "known_hosts file"},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoKnownHosts, "global known_hosts file"},
      {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchanges, "key exchange algorithms"},
      {SSH_OPTIONS_COMPRESSION_C_S, kCompression, "compression"},
      {SSH_OPTIONS_COMPRESSION_S_C, kCompression, "compression"},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers, "ciphers"},
      {SSH_OPTIONS_CIPHERS_S_C, kCiphers, "ciphers"},
      {SSH_OPTIONS_HMAC_C_S, kMacs, "MAC algorithms"},
      {SSH_OPTIONS_HMAC_S_C, kMacs, "MAC algorithms"},
      {SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes, "public key types"},
      {SSH_OPTIONS_TIMEOUT, &timeoutSecs, "timeout"},
      {SSH_OPTIONS_HOSTKEYS, hostKeys.c_str(), "host key algorithms"},
      {SSH_OPTIONS_FD, &fdNum, "socket"},
  };
  for (const Setting& setting : settings) {
    if (ssh_options_set(s, setting.option, setting.value) != 0) {
      return Error{"ssh: " + libsshErrorOr(s, std::string("cannot set the session's ") +
                                                  setting.name)};
    }
  }
  fd_ = fd.release();  // libssh owns the socket from here on
  ssh_set_blocking(s, 0);
  return {};
}

SshConnect::~SshConnect() {
  // A host given up on, or failed, while its banner was awaited: nobody else closes it.
  if (fd_ >= 0 && !fdHandedOver_) ::close(fd_);
}

int SshConnect::fd() const {
  if (!session_) return -1;
  return state_ == State::Greeting || state_ == State::Banner ? fd_ : ssh_get_fd(session_.get());
}

uint32_t SshConnect::wantedEvents() const {
  // While only peeking at the banner, wake up on new data or the end of the connection,
  // not on data already seen.
  if (state_ == State::Greeting || state_ == State::Banner) return EPOLLIN | EPOLLRDHUP | EPOLLET;
  uint32_t ev = EPOLLIN;
  if (session_ && (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING)) ev |= EPOLLOUT;
  return ev;
}

SshConnect::Progress SshConnect::fail(const std::string& cause) {
  state_ = State::Failed;
  error_ = kHandshakeFailed + cause;
  return Progress::Failed;
}

SshConnect::Progress SshConnect::failFromLibssh() {
  if (!kexMismatch_.empty()) return fail(handshakeCause(kexMismatch_));
  return fail(handshakeCause(ssh_get_error(session_.get())));  // empty: "EOF"
}

SshConnect::Progress SshConnect::noMethodsLeft() {
  return fail("ssh: unable to authenticate, attempted methods " + joinMethods(tried_) +
              ", no supported methods remain");
}

SshConnect::Progress SshConnect::checkHostKey() {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session_.get(), &raw) != SSH_OK) return failFromLibssh();
  SshKey serverKey(raw);
  // libssh 0.10 exports the wire blob only as base64.
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(serverKey.get(), &b64) != SSH_OK) return failFromLibssh();
  std::optional<std::string> blob = base64Decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return fail("ssh: cannot encode the server's host key");
  KnownHosts::Verdict v = KnownHosts::Verdict::Unknown;
  const KnownHostsFile* file = params_.knownHosts;
  if (file != nullptr && file->hosts) v = file->hosts->check(listed_, *blob);
  if (v == KnownHosts::Verdict::Match) return Progress::Again;
  if (file == nullptr) return fail(hostKeyFailureText(v, params_.host, params_.port, true, ""));
  return fail(hostKeyFailureText(v, params_.host, params_.port, *file));
}

SshConnect::Progress SshConnect::afterNone() {
  int methods = ssh_userauth_list(session_.get(), nullptr);
  if (params_.usePassword && (methods & SSH_AUTH_METHOD_PASSWORD)) {
    state_ = State::AuthPassword;
  } else if (!params_.usePassword && (methods & SSH_AUTH_METHOD_PUBLICKEY)) {
    state_ = State::AuthTryKey;
  } else {
    return noMethodsLeft();
  }
  return Progress::Again;
}

// Looks at the server's first bytes without consuming them: lines before the identification
// line may be skipped, but only within the first 255 bytes.
SshConnect::Progress SshConnect::readBanner(uint32_t ready) {
  // Known before peeking: once the server is gone, the peek sees all it ever sent. A close that
  // came later is a new edge of the banner's watch and wakes the next step.
  const bool gone = (ready & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  char buf[kMaxBannerBytes + 1];
  ssize_t n = recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return fail("EOF");
  if (n < 0) {
    const int err = errno;
    // EWOULDBLOCK equals EAGAIN on Linux; both are named as POSIX allows them to differ.
    // NOLINTNEXTLINE(misc-redundant-expression)
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      return gone ? fail("EOF") : Progress::Again;
    }
    if (err == ECONNRESET) return fail("EOF");
    return fail("read: " + errnoText(err));
  }
  std::string_view seen(buf, static_cast<size_t>(n));
  size_t lineStart = 0;
  // A line feed past the limit ends the search, and so does none at all (npos).
  for (size_t nl = seen.find('\n'); nl < kMaxBannerBytes; nl = seen.find('\n', lineStart)) {
    if (seen.substr(lineStart, 4) == "SSH-") {
      state_ = State::Kex;
      return Progress::Done;
    }
    lineStart = nl + 1;
  }
  if (seen.size() >= kMaxBannerBytes) {
    return fail("ssh: overflow reading version string");
  }
  // The identification line is incomplete and nothing more will come.
  if (gone) return fail("EOF");
  return Progress::Again;
}

SshConnect::Progress SshConnect::step(uint32_t ready) {
  ssh_session s = session_.get();
  installLogHook();
  KexMismatchScope scope(&kexMismatch_);
  for (;;) {
    int rc = SSH_ERROR;
    switch (state_) {
      case State::Greeting:
        // Our identification line goes out at once, as from any client, not one trip later
        // after the server's: libssh's first ssh_connect on a socket it was given only
        // writes it, and reads nothing before the banner has been checked below. From this
        // call on, the socket is libssh's, which closes it. A server already gone gets
        // nothing: the banner check reports its close or reset as such.
        state_ = State::Banner;
        if (peerGone(fd_)) continue;
        fdHandedOver_ = true;
        rc = ssh_connect(s);
        if (rc == SSH_ERROR || brokenByLibssh(s)) return failFromLibssh();
        state_ = ssh_get_serverbanner(s) == nullptr ? State::Banner : State::Kex;
        continue;
      case State::Banner: {
        Progress p = readBanner(ready);
        if (p == Progress::Done) continue;
        return p;
      }
      case State::Kex:
        fdHandedOver_ = true;  // already so, unless the server had gone before our line
        rc = ssh_connect(s);
        if (rc == SSH_AGAIN) break;
        if (rc != SSH_OK) return failFromLibssh();
        if (checkHostKey() == Progress::Failed) return Progress::Failed;
        state_ = State::AuthNone;
        continue;
      case State::AuthNone:
        rc = ssh_userauth_none(s, nullptr);
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc == SSH_AUTH_SUCCESS) {
          state_ = State::Done;
          return Progress::Done;
        }
        if (rc == SSH_AUTH_ERROR) return failFromLibssh();
        tried_.push_back("none");
        if (afterNone() == Progress::Failed) return Progress::Failed;
        continue;
      case State::AuthPassword:
        rc = ssh_userauth_password(s, nullptr, params_.password ? params_.password->c_str() : "");
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc == SSH_AUTH_SUCCESS) {
          state_ = State::Done;
          return Progress::Done;
        }
        if (rc == SSH_AUTH_ERROR) return failFromLibssh();
        tried_.push_back("password");
        return noMethodsLeft();
      case State::AuthTryKey:
        // Ask first whether the server would take this key; sign only when it would.
        rc = ssh_userauth_try_publickey(s, nullptr, params_.key);
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc == SSH_AUTH_SUCCESS) {
          state_ = State::AuthKey;
          continue;
        }
        if (rc == SSH_AUTH_ERROR) return failFromLibssh();
        tried_.push_back("publickey");
        return noMethodsLeft();
      case State::AuthKey:
        rc = ssh_userauth_publickey(s, nullptr, params_.key);
        if (rc == SSH_AUTH_AGAIN) break;
        if (rc == SSH_AUTH_SUCCESS) {
          state_ = State::Done;
          return Progress::Done;
        }
        if (rc == SSH_AUTH_ERROR) return failFromLibssh();
        tried_.push_back("publickey");
        return noMethodsLeft();
      case State::Done:
        return Progress::Done;
      case State::Failed:
        return Progress::Failed;
    }
    // Waiting for the socket. Neither a disconnect message from the server nor a session
    // that libssh has marked broken is an error return.
    if (!ssh_is_connected(s) || brokenByLibssh(s)) return failFromLibssh();
    return Progress::Again;
  }
}

}  // namespace common
