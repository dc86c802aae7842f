#pragma once
// OpenSSH's own private key format ("openssh-key-v1", OpenSSH's PROTOCOL.key): unencrypted,
// single-key files holding RSA, ECDSA P-256/P-384/P-521 or Ed25519.
#include <string_view>

#include "common/expected.hpp"
#include "common/key_error.hpp"
#include "common/ssh_handles.hpp"

namespace common::keys {

// `blob` is the decoded body of an "OPENSSH PRIVATE KEY" block.
Expected<SshKey, KeyError> parseOpensshKey(std::string_view blob);

}  // namespace common::keys
