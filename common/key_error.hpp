#pragma once
// Why a private key file cannot be used: the defect, and what the file holds where it was found
// (the PEM label, the DER structure and field, a tag, a version or a size, an object
// identifier, a curve or key type name). The words are the program's; vorn's are in
// core/key_failure_text.
#include <cstdint>
#include <string>

namespace common {

enum class KeyFault {
  // The file.
  noKeyFound,           // no well-formed PEM block
  passphraseProtected,  // encrypted, by a PEM header or an OpenSSH cipher or kdf
  unsupportedLabel,     // a PEM block of another kind: `label`
  // DER (der): where in `structure`, which `field`.
  derTruncated,
  derIndefiniteLength,
  derLengthTooLarge,
  derLengthNotMinimal,
  derTrailingData,
  derUnexpectedTag,  // `expectedTag` wanted, `foundTag` there
  derEmptyInteger,
  derIntegerNotMinimal,
  derNegativeInteger,
  derValueTooLarge,  // more than two bytes where a small number belongs
  derBitStringNotAligned,
  // The DER formats (der_keys).
  pkcs8UnderOtherLabel,     // `structure` is in fact a PKCS #8 key
  pkcs8HoldsPkcs1,          // a PKCS #8 label on a PKCS #1 RSA key
  pkcs8HoldsSec1,           // a PKCS #8 label on a SEC 1 EC key
  unsupportedVersion,       // `structure`'s version `number`
  explicitCurveParameters,  // an EC key with its curve spelled out rather than named
  twoCurves,                // SEC 1 inside PKCS #8, each naming another curve
  noCurve,
  unsupportedCurve,  // the named curve `oid`
  ecScalarTooLong,
  ed25519SeedLength,     // a seed of `number` bytes
  unsupportedAlgorithm,  // the PKCS #8 algorithm `oid`
  dsaKeySize,            // a DSA key of `number` bits
  dsaUnsupported,
  // openssh-key-v1 (openssh_key).
  opensshBadMagic,
  opensshInvalid,  // the outer fields
  opensshMultiKey,
  opensshMalformed,  // the private block
  opensshUnhandledType,
  opensshUnhandledCurve,  // the curve `name`
  opensshSeedLength,
  opensshBadPadding,
  // Checks every format shares (key_assembly).
  badPublicPoint,
  publicKeyMismatch,
  scalarOutOfRange,
  outOfMemory,
  ed25519DeriveFailed,
  libsshRefused,  // libssh would not import the checked key of type `name`
};

// The DER structures of the key formats.
enum class DerStructure {
  rsaPrivateKey,
  ecPrivateKey,
  dsaPrivateKey,
  pkcs8PrivateKey,
  ed25519PrivateKey,
  dsaParameters,
};

// The fields of those structures.
enum class DerField {
  outerStructure,
  version,
  modulus,
  publicExponent,
  privateExponent,
  prime1,
  prime2,
  exponent1,
  exponent2,
  coefficient,
  privateKey,
  parameters,
  namedCurve,
  publicKey,
  algorithm,
  attributes,
  rsaParameters,
  seed,
  dsaParameters,
  p,
  q,
  g,
  publicValue,
  privateValue,
};

struct KeyError {
  KeyFault fault = KeyFault::noKeyFound;
  DerStructure structure = DerStructure::rsaPrivateKey;
  DerField field = DerField::outerStructure;
  uint8_t expectedTag = 0;
  uint8_t foundTag = 0;
  int64_t number = 0;
  std::string label;  // unsupportedLabel: as the BEGIN line has it
  std::string oid;    // unsupportedCurve, unsupportedAlgorithm: the DER content bytes
  std::string name;   // opensshUnhandledCurve: the curve; libsshRefused: the key type
  bool operator==(const KeyError&) const = default;
};

}  // namespace common
