#include "common/keys.hpp"

#include <optional>
#include <string>

#include "common/der_keys.hpp"
#include "common/key_assembly.hpp"
#include "common/openssh_key.hpp"
#include "common/pem.hpp"
#include "common/secret.hpp"

// The reader in parts, each its own file: pem (the block), der (the DER reader), der_keys and
// openssh_key (the formats by PEM label), key_assembly (checks shared by every format and the
// hand-over to libssh).

namespace common {

Expected<SshKey, KeyError> parsePrivateKey(std::string_view bytes) {
  std::optional<PemBlock> block = findPemBlock(bytes);
  if (!block) return keys::fail(KeyFault::noKeyFound);
  const SecretBuffer der(std::move(block->der));
  if (block->encrypted) return keys::fail(KeyFault::passphraseProtected);
  const std::string_view label = block->label;
  if (label == "RSA PRIVATE KEY") return keys::parsePkcs1(der.bytes);
  if (label == "PRIVATE KEY") return keys::parsePkcs8(der.bytes);
  if (label == "EC PRIVATE KEY") return keys::parseSec1(der.bytes, {});
  if (label == "DSA PRIVATE KEY") return keys::parseDsa(der.bytes);
  if (label == "OPENSSH PRIVATE KEY") return keys::parseOpensshKey(der.bytes);
  KeyError error = keys::fail(KeyFault::unsupportedLabel);
  error.label.assign(label);
  return error;
}

}  // namespace common
