#include "common/ssh_options.hpp"

namespace common {
namespace {

// libssh's message for the last failure, or `fallback` where libssh set none.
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

// Given to libssh for both of its known_hosts files. Host keys are checked by the caller (see
// known_hosts.hpp), which also sets the host-key order; libssh would otherwise read and parse
// the whole user file again inside every ssh_connect only to order algorithms that are ordered
// already. This path can never exist (/dev/null is no directory), so opening it fails at once,
// and libssh takes a missing file as an empty one. (An empty path it refuses.)
constexpr const char* kNoKnownHosts = "/dev/null/known_hosts";

// Host-key algorithms this libssh verifies; the ones known for the host go first.
// Certificates are left out: libssh checks no certificate against a certification
// authority, and a host that presents one could never match a plain known_hosts key.
// DSA is left out because this libssh does not accept "ssh-dss" as a host-key algorithm.
constexpr const char* kHostKeyAlgorithms[] = {"ssh-ed25519",
                                              "ecdsa-sha2-nistp521",
                                              "ecdsa-sha2-nistp384",
                                              "ecdsa-sha2-nistp256",
                                              "rsa-sha2-512",
                                              "rsa-sha2-256",
                                              "ssh-rsa"};

// Key types we accept for user authentication; ssh-rsa stays so that an RSA key still works
// against a server that does not announce server-sig-algs.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

}  // namespace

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

Status setSessionOptions(ssh_session s, const SessionOptions& options) {
  const std::string hostKeys = hostKeyOrder(options.preferredHostKeys);
  int off = 0;
  int port = options.port;
  int fd = options.fd;
  long timeoutSecs = 0;
  struct Setting {
    ssh_options_e option;
    const void* value;
    const char* name;  // for the message when libssh gives none
  };
  const Setting settings[] = {
      {SSH_OPTIONS_PROCESS_CONFIG, &off, "configuration processing"},
      {SSH_OPTIONS_SSH_DIR, options.sshDir.c_str(), "SSH directory"},
      {SSH_OPTIONS_HOST, options.host.c_str(), "host"},
      {SSH_OPTIONS_PORT, &port, "port"},
      {SSH_OPTIONS_USER, options.username.c_str(), "user name"},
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
      {SSH_OPTIONS_FD, &fd, "socket"},
  };
  for (const Setting& setting : settings) {
    if (ssh_options_set(s, setting.option, setting.value) != 0) {
      return Error{libsshErrorOr(s, std::string("cannot set the session's ") + setting.name)};
    }
  }
  ssh_set_blocking(s, 0);
  return {};
}

}  // namespace common
