#include "common/keys.hpp"

#include <optional>
#include <string>

#include "common/der_keys.hpp"
#include "common/key_assembly.hpp"
#include "common/openssh_key.hpp"
#include "common/pem.hpp"
#include "common/quote.hpp"
#include "common/secret.hpp"

// The reader in parts, each its own file: pem (the block), der (the DER reader), der_keys and
// openssh_key (the formats by PEM label), key_assembly (checks shared by every format and the
// hand-over to libssh).

namespace common {

Expected<SshKey> ParsePrivateKey(std::string_view bytes) {
  std::optional<PemBlock> block = FindPemBlock(bytes);
  if (!block) return keys::Fail("ssh: no key found");
  const SecretBuffer der(std::move(block->der));
  if (block->encrypted) return keys::Fail(keys::kPassphrase);
  const std::string_view label = block->label;
  if (label == "RSA PRIVATE KEY") return keys::ParsePkcs1(der.bytes);
  if (label == "PRIVATE KEY") return keys::ParsePkcs8(der.bytes);
  if (label == "EC PRIVATE KEY") return keys::ParseSec1(der.bytes, {});
  if (label == "DSA PRIVATE KEY") return keys::ParseDsa(der.bytes);
  if (label == "OPENSSH PRIVATE KEY") return keys::ParseOpensshKey(der.bytes);
  return keys::Fail("ssh: unsupported key type " + Quote(label));
}

}  // namespace common
