#pragma once
// Private key reading: the first PEM block of a key file, turned into a libssh signing key.
#include <string_view>

#include "common/expected.hpp"
#include "common/key_error.hpp"
#include "common/ssh_handles.hpp"

namespace common {

// Parses the raw bytes of a private key file. Only the first PEM block counts: anything before
// it is skipped and anything after it ignored. Accepted: "RSA PRIVATE KEY" (PKCS #1),
// "PRIVATE KEY" (unencrypted PKCS #8 holding RSA, ECDSA or Ed25519), "EC PRIVATE KEY" (SEC 1)
// and unencrypted single-key "OPENSSH PRIVATE KEY" (RSA, ECDSA P-256/P-384/P-521, Ed25519).
// The key is checked for consistency (its public half matches the private half) and handed to
// libssh in the OpenSSH format only, so nothing is ever prompted for. A refusal names the defect
// and where it is (common/key_error.hpp).
// Pure CPU work, safe on any thread; tens of microseconds for Ed25519 and RSA, up to about a
// millisecond for ECDSA P-384 (the public-key check is one scalar multiplication).
Expected<SshKey, KeyError> parsePrivateKey(std::string_view bytes);

}  // namespace common
