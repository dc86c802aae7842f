#pragma once
// The key kinds we can sign with, in a form independent of the file format they came in: the
// consistency checks every format shares, and the hand-over to libssh.
#include <openssl/obj_mac.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "common/key_error.hpp"
#include "common/ssh_handles.hpp"

namespace common::keys {

// A refusal that has nothing to add to its fault.
inline KeyError fail(KeyFault fault) {
  KeyError error;
  error.fault = fault;
  return error;
}

struct Curve {
  const char* sshName;   // curve name in OpenSSH blobs
  const char* keyType;   // key type name
  std::string_view oid;  // DER content bytes of the named curve's identifier
  int nid;
  size_t fieldBytes;
  ssh_keytypes_e libsshType;
};
inline constexpr Curve kCurves[] = {
    {"nistp256", "ecdsa-sha2-nistp256", std::string_view("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8),
     NID_X9_62_prime256v1, 32, SSH_KEYTYPE_ECDSA_P256},
    {"nistp384", "ecdsa-sha2-nistp384", std::string_view("\x2B\x81\x04\x00\x22", 5), NID_secp384r1,
     48, SSH_KEYTYPE_ECDSA_P384},
    {"nistp521", "ecdsa-sha2-nistp521", std::string_view("\x2B\x81\x04\x00\x23", 5), NID_secp521r1,
     66, SSH_KEYTYPE_ECDSA_P521},
};

// The curve with the DER object identifier `oid`, or null.
const Curve* curveByOid(std::string_view oid);

enum class Kind { Rsa, Ecdsa, Ed25519 };

// Views into the decoded key bytes; integers are magnitudes without leading zeros.
struct KeyParts {
  Kind kind = Kind::Rsa;
  std::string_view n, e, d, iqmp, p, q;  // RSA; ECDSA uses d
  const Curve* curve = nullptr;
  std::string point;      // ECDSA public point, uncompressed; filled in when the file lacks it
  std::string_view seed;  // Ed25519
  unsigned char edPub[32] = {};
};

// Each check returns the defect it finds, none when the key passes.
// n = p * q.
std::optional<KeyFault> checkRsa(const KeyParts& k);
// Checks the scalar and, when the file carries one, the public point; computes the point
// when it does not.
std::optional<KeyFault> checkEcdsa(KeyParts& k);
// Derives the public key from the 32-byte seed into `edPub`.
std::optional<KeyFault> deriveEd25519(KeyParts& k);

// Writes the checked key as an unencrypted single-key OpenSSH file and lets libssh import it;
// every buffer that holds private material on the way is wiped.
Expected<SshKey, KeyError> toLibssh(const KeyParts& k);

}  // namespace common::keys
