/*
 * Turns a structured KeyError into the one line of text that Host::start puts into a failed host's
 * record. keyFailureText switches on the fault and either returns a fixed sentence or hands the
 * error to a helper that adds the structure, field, tag, version or object identifier concerned.
 * Which members of the error are read depends on the fault, so the code that raises one has to
 * fill in those its case uses. No state is kept, and the only decoding done here is that of object
 * identifiers into dotted form.
 */
#include "core/key_failure_text.hpp"

#include <cstdint>
#include <string_view>

#include "common/quote.hpp"

namespace vorn {
namespace {

using common::DerField;
using common::DerStructure;
using common::KeyFault;

std::string_view structureName(DerStructure s) {
  switch (s) {
    case DerStructure::rsaPrivateKey:
      return "RSA private key";
    case DerStructure::ecPrivateKey:
      return "EC private key";
    case DerStructure::dsaPrivateKey:
      return "DSA private key";
    case DerStructure::pkcs8PrivateKey:
      return "PKCS #8 private key";
    case DerStructure::ed25519PrivateKey:
      return "Ed25519 private key";
    case DerStructure::dsaParameters:
      return "DSA parameters";
  }
  // Reached only by a value without a case above. With no default label, a compiler that warns
  // about unhandled enumerators can point out a newly added structure.
  return {};
}

std::string_view fieldName(DerField f) {
  switch (f) {
    case DerField::outerStructure:
      return "outer structure";
    case DerField::version:
      return "version";
    case DerField::modulus:
      return "modulus";
    case DerField::publicExponent:
      return "public exponent";
    case DerField::privateExponent:
      return "private exponent";
    case DerField::prime1:
      return "prime1";
    case DerField::prime2:
      return "prime2";
    case DerField::exponent1:
      return "exponent1";
    case DerField::exponent2:
      return "exponent2";
    case DerField::coefficient:
      return "coefficient";
    case DerField::privateKey:
      return "private key";
    case DerField::parameters:
      return "parameters";
    case DerField::namedCurve:
      return "named curve";
    case DerField::publicKey:
      return "public key";
    case DerField::algorithm:
      return "algorithm";
    case DerField::attributes:
      return "attributes";
    case DerField::rsaParameters:
      return "RSA parameters";
    case DerField::seed:
      return "seed";
    case DerField::dsaParameters:
      return "DSA parameters";
    case DerField::p:
      return "p";
    case DerField::q:
      return "q";
    case DerField::g:
      return "g";
    case DerField::publicValue:
      return "public value";
    case DerField::privateValue:
      return "private value";
  }
  return {};
}

// The universal tags a key structure holds; others (the context tags) have no name here.
const char* tagName(uint8_t t) {
  switch (t) {
    case 0x02:
      return "INTEGER";
    case 0x03:
      return "BIT STRING";
    case 0x04:
      return "OCTET STRING";
    case 0x05:
      return "NULL";
    case 0x06:
      return "OBJECT IDENTIFIER";
    // The SEQUENCE tag number 0x10 with the constructed bit 0x20 set, which is how DER writes
    // every sequence.
    case 0x30:
      return "SEQUENCE";
    default:
      // unexpectedTag checks for this null before it builds its text, so a new caller has to do
      // the same.
      return nullptr;
  }
}

// Decodes base-128 numbers: each byte gives seven bits, highest group first, and a set top bit
// says that more bytes follow. The bytes 86 48 give 6 * 128 + 72 = 840. A number is written only
// at its last byte, so empty input gives an empty string.
std::string oidText(std::string_view oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (unsigned char c : oid) {
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * a + b. 0x2B is 43, so a is 1 and the text starts
      // with "1.3". Everything from 80 up belongs to arc 2, whose second arc may exceed 39: 120
      // gives "2.40".
      uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    // Starts the next number from zero; without this the bits of the finished one would be shifted
    // into it.
    v = 0;
  }
  return out;
}
// An OBJECT IDENTIFIER's content bytes in dotted form, followed by the name of the algorithm or
// curve when it is one that users meet but we cannot use, e.g. "1.3.101.113 (Ed448)".
std::string oidName(std::string_view oid) {
  struct Known {
    std::string_view oid;
    const char* name;
  };
  // The lengths are given explicitly because some identifiers contain a zero byte, at which a view
  // made from a plain literal would end. A new entry needs its exact byte count, or the comparison
  // with the key's bytes fails.
  static constexpr Known kKnown[] = {
      {std::string_view("\x2B\x65\x71", 3), "Ed448"},
      {std::string_view("\x2B\x65\x6E", 3), "X25519"},
      {std::string_view("\x2B\x65\x6F", 3), "X448"},
      {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A", 9), "RSASSA-PSS"},
      {std::string_view("\x2B\x81\x04\x00\x0A", 5), "secp256k1"},
      {std::string_view("\x2B\x81\x04\x00\x21", 5), "P-224"},
      {std::string_view("\x2B\x24\x03\x03\x02\x08\x01\x01\x07", 9), "brainpoolP256r1"},
  };
  std::string text = oidText(oid);
  for (const Known& k : kKnown) {
    if (k.oid == oid) return text + " (" + k.name + ")";
  }
  return text;
}

// For faults in the encoding itself, so the structure is named but no field, as in "asn1: syntax
// error: RSA private key: data truncated".
std::string syntaxError(const common::KeyError& e, std::string_view detail) {
  std::string text = "asn1: syntax error: ";
  text.append(structureName(e.structure)).append(": ").append(detail);
  return text;
}

// "asn1: structure error: STRUCTURE: FIELD: detail"
std::string structureError(const common::KeyError& e, std::string_view detail) {
  std::string text = "asn1: structure error: ";
  text.append(structureName(e.structure)).append(": ").append(fieldName(e.field));
  text.append(": ").append(detail);
  return text;
}

std::string unexpectedTag(const common::KeyError& e) {
  const char* expected = tagName(e.expectedTag);
  // A null pointer must not be added to a string, so an expected tag without a name contributes
  // nothing.
  std::string detail = std::string("expected ") + (expected != nullptr ? expected : "");
  // The found tag is mentioned only when it has a name. For a version field, 0x04 in place of 0x02
  // reads "expected INTEGER, found OCTET STRING"; with a context tag such as 0xA0 the text stops
  // after "INTEGER".
  if (const char* found = tagName(e.foundTag)) detail += std::string(", found ") + found;
  return structureError(e, detail);
}

std::string unsupportedVersion(const common::KeyError& e) {
  const std::string number = std::to_string(e.number);
  // EC and PKCS #8 keys have wordings of their own; the other structures leave the switch for the
  // general one, e.g. "x509: unsupported RSA private key version 5".
  switch (e.structure) {
    case DerStructure::ecPrivateKey:
      return "x509: unknown EC private key version " + number;
    case DerStructure::pkcs8PrivateKey:
      return "x509: unsupported PKCS #8 version " + number;
    case DerStructure::rsaPrivateKey:
    case DerStructure::dsaPrivateKey:
    case DerStructure::ed25519PrivateKey:
    case DerStructure::dsaParameters:
      break;
  }
  return "x509: unsupported " + std::string(structureName(e.structure)) + " version " + number;
}

}  // namespace

// Each fault has its own case, and e.number changes meaning with it: a version, a seed length or a
// DSA key size. The result is the complete text, prefix included, and Host::start uses it
// unchanged.
std::string keyFailureText(const common::KeyError& e) {
  switch (e.fault) {
    case KeyFault::noKeyFound:
      return "ssh: no key found";
    case KeyFault::passphraseProtected:
      return "ssh: this private key is passphrase protected";
    case KeyFault::unsupportedLabel:
      return "ssh: unsupported key type " + common::quote(e.label);
    case KeyFault::derTruncated:
      return syntaxError(e, "data truncated");
    case KeyFault::derIndefiniteLength:
      return syntaxError(e, "indefinite length");
    case KeyFault::derLengthTooLarge:
      return syntaxError(e, "length too large");
    case KeyFault::derLengthNotMinimal:
      return syntaxError(e, "length not minimally encoded");
    case KeyFault::derTrailingData:
      return syntaxError(e, "trailing data");
    case KeyFault::derUnexpectedTag:
      return unexpectedTag(e);
    case KeyFault::derEmptyInteger:
      return structureError(e, "empty integer");
    case KeyFault::derIntegerNotMinimal:
      return structureError(e, "integer not minimally-encoded");
    // The field follows "negative" directly instead of standing between colons, so structureError
    // does not fit: "x509: RSA private key: negative modulus".
    case KeyFault::derNegativeInteger:
      return "x509: " + std::string(structureName(e.structure)) + ": negative " +
             std::string(fieldName(e.field));
    case KeyFault::derValueTooLarge:
      return structureError(e, "value too large");
    case KeyFault::derBitStringNotAligned:
      return structureError(e, "bit string not byte-aligned");
    case KeyFault::pkcs8UnderOtherLabel:
      return "x509: failed to parse " + std::string(structureName(e.structure)) +
             ": the data is a PKCS #8 key, whose PEM label is \"PRIVATE KEY\"";
    // The reverse of the case above: the PKCS #8 label stands over an older format. Only one
    // structure is possible, so its name is written out and e.structure is not read.
    case KeyFault::pkcs8HoldsPkcs1:
      return "x509: failed to parse PKCS #8 private key: the data is a PKCS #1 RSA key, whose PEM "
             "label is \"RSA PRIVATE KEY\"";
    case KeyFault::pkcs8HoldsSec1:
      return "x509: failed to parse PKCS #8 private key: the data is a SEC 1 EC key, whose PEM "
             "label is \"EC PRIVATE KEY\"";
    case KeyFault::unsupportedVersion:
      return unsupportedVersion(e);
    case KeyFault::explicitCurveParameters:
      return "x509: unsupported elliptic curve: the key has explicit curve parameters";
    case KeyFault::twoCurves:
      return "x509: EC private key names two different curves";
    case KeyFault::noCurve:
      return "x509: EC private key does not name its curve";
    case KeyFault::unsupportedCurve:
      // The dotted form is always shown, and a name follows when the table has one: "1.3.132.0.33
      // (P-224)".
      return "x509: unsupported elliptic curve " + oidName(e.oid);
    case KeyFault::ecScalarTooLong:
      return "x509: invalid EC private key length";
    case KeyFault::ed25519SeedLength:
      return "x509: invalid Ed25519 private key length " + std::to_string(e.number);
    case KeyFault::unsupportedAlgorithm:
      return "x509: unsupported private key algorithm " + oidName(e.oid) + " in PKCS #8 key";
    case KeyFault::dsaKeySize:
      return "ssh: unsupported DSA key size " + std::to_string(e.number);
    case KeyFault::dsaUnsupported:
      return "ssh: DSA keys are not supported";
    case KeyFault::opensshBadMagic:
      return "ssh: invalid openssh private key format";
    case KeyFault::opensshInvalid:
      return "ssh: invalid openssh private key";
    case KeyFault::opensshMultiKey:
      return "ssh: multi-key files are not supported";
    case KeyFault::opensshMalformed:
      return "ssh: malformed OpenSSH key";
    case KeyFault::opensshUnhandledType:
      return "ssh: unhandled key type";
    case KeyFault::opensshUnhandledCurve:
      return "ssh: unhandled elliptic curve: " + e.name;
    case KeyFault::opensshSeedLength:
      return "ssh: private key unexpected length";
    case KeyFault::opensshBadPadding:
      return "ssh: padding not as expected";
    case KeyFault::badPublicPoint:
      return "ssh: failed to unmarshal public key";
    case KeyFault::publicKeyMismatch:
      return "ssh: public key does not match private key";
    case KeyFault::scalarOutOfRange:
      return "ssh: scalar is out of range";
    case KeyFault::outOfMemory:
      return "ssh: out of memory";
    case KeyFault::ed25519DeriveFailed:
      return "ssh: cannot derive the Ed25519 public key";
    case KeyFault::libsshRefused:
      return "ssh: cannot load the " + e.name + " key";
  }
  // Reached only by a fault without a case above; the host would then fail with an empty text, so
  // a new fault needs its case here.
  return {};
}

}  // namespace vorn
