// The private-key reader: parsePrivateKey on key files and on DER / openssh-key-v1 bodies.
//
// Input: byte 0 is the mode. 0 (or 6 and above): the rest is the file as it stands.
// 1..5: the rest is the decoded body of a PEM block labelled "RSA PRIVATE KEY", "PRIVATE KEY",
// "EC PRIVATE KEY", "DSA PRIVATE KEY" or "OPENSSH PRIVATE KEY"; the target wraps it, so that
// mutations reach the decoders instead of breaking the base64.
//
// Checks: a key that is accepted is a private RSA, ECDSA or Ed25519 key whose public half
// exports; a refusal has a text (core/key_failure_text) in one of the reader's families; the same
// bytes give the same outcome twice. In modes 1..5 an accepted key is also imported by libssh
// itself (OpenSSL's decoders for the DER formats, libssh's own for openssh-key-v1), which must
// accept it too and find the same public key.
#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "common/keys.hpp"
#include "core/key_failure_text.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

constexpr const char* kLabels[] = {"RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY",
                                   "DSA PRIVATE KEY", "OPENSSH PRIVATE KEY"};

int NoPassphrase(const char*, char*, size_t, int, int, void*) {
  return -1;
}

bool KnownFamily(const std::string& e) {
  for (const char* p : {"ssh: ", "x509: ", "asn1: "}) {
    if (e.rfind(p, 0) == 0 && e.size() > std::string_view(p).size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssh_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16384) return 0;
  const uint8_t mode = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (mode >= 1 && mode <= 5) {
    const std::string label = kLabels[mode - 1];
    file = "-----BEGIN " + label + "-----\n";
    common::base64Encode(body, file, 64);
    file += "\n-----END " + label + "-----\n";
  } else {
    file.assign(body);
  }

  const auto key = common::parsePrivateKey(file);
  const auto again = common::parsePrivateKey(file);
  fuzz::check(key.ok() == again.ok(), "ParsePrivateKey is not deterministic", file);
  if (!key) {
    const std::string text = vorn::keyFailureText(key.error());
    fuzz::check(again.error() == key.error(), "ParsePrivateKey gave two refusals", text);
    fuzz::check(KnownFamily(text), "refusal text outside the known families", text);
    return 0;
  }
  ssh_key k = key->get();
  fuzz::check(k != nullptr && ssh_key_is_private(k) == 1, "accepted key is not private");
  const enum ssh_keytypes_e type = ssh_key_type(k);
  fuzz::check(type == SSH_KEYTYPE_RSA || type == SSH_KEYTYPE_ECDSA_P256 ||
                  type == SSH_KEYTYPE_ECDSA_P384 || type == SSH_KEYTYPE_ECDSA_P521 ||
                  type == SSH_KEYTYPE_ED25519,
              "accepted key of an unexpected type");
  fuzz::check(ssh_key_type(again->get()) == type, "the same bytes gave two key types");
  char* b64 = nullptr;
  fuzz::check(ssh_pki_export_pubkey_base64(k, &b64) == SSH_OK && b64 != nullptr && *b64 != '\0',
              "accepted key has no exportable public half");
  ssh_string_free_char(b64);

  // libssh 0.10 imports PKCS #8 Ed25519 keys without their public half; nothing to compare.
  if (mode >= 1 && mode <= 5 && !(mode == 2 && type == SSH_KEYTYPE_ED25519)) {
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(file.c_str(), nullptr, NoPassphrase, nullptr, &raw);
    const common::SshKey theirs(raw);
    fuzz::check(rc == SSH_OK && theirs != nullptr, "accepted a key that libssh refuses", file);
    fuzz::check(ssh_key_cmp(k, theirs.get(), SSH_KEY_CMP_PUBLIC) == 0,
                "libssh reads another public key from the same file", file);
  }
  return 0;
}
