#include "common/der_keys.hpp"

#include <string>

#include "common/der.hpp"
#include "common/key_assembly.hpp"
#include "common/ssh_wire.hpp"

namespace common::keys {
namespace {

constexpr const char* kDsaUnsupported = "ssh: DSA keys are not supported";
constexpr const char* kPkcs8Hint = "the data is a PKCS #8 key, whose PEM label is \"PRIVATE KEY\"";

// Object identifiers, as DER content bytes.
constexpr std::string_view kOidRsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
constexpr std::string_view kOidEcPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
constexpr std::string_view kOidEd25519("\x2B\x65\x70", 3);
constexpr std::string_view kOidDsa("\x2A\x86\x48\xCE\x38\x04\x01", 7);

// The version that opens a versioned private-key structure. A nested SEQUENCE in its place is a
// PKCS #8 key given the wrong PEM label, which the error says.
bool readKeyVersion(DerReader& d, std::string_view what, int& version, std::string& error) {
  if (!d.readSmall("version", version)) return false;
  if (d.peekTag() == der_tag::kSequence) {
    error = "x509: failed to parse " + std::string(what) + ": " + kPkcs8Hint;
    return false;
  }
  return true;
}

int bitLength(std::string_view magnitude) {
  magnitude = stripLeadingZeros(magnitude);
  if (magnitude.empty()) return 0;
  int bits = static_cast<int>(magnitude.size() - 1) * 8;
  for (unsigned top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) bits++;
  return bits;
}

// A DSA key cannot sign here (libssh is built without DSA), but its size is still told first.
Error dsaRefusal(std::string_view prime) {
  int bits = bitLength(prime);
  if (bits != 1024) return fail("ssh: unsupported DSA key size " + std::to_string(bits));
  return fail(kDsaUnsupported);
}

}  // namespace

Expected<SshKey> parsePkcs1(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!openDerSequence(der, "RSA private key", error, body)) return fail(error);
  DerReader d(body, "RSA private key", error);
  int version;
  if (!readKeyVersion(d, "RSA private key", version, error)) return fail(error);
  if (version != 0) {
    return fail("x509: unsupported RSA private key version " + std::to_string(version));
  }
  KeyParts k;
  k.kind = Kind::Rsa;
  std::string_view dp, dq;
  if (!d.readUnsigned("modulus", k.n) || !d.readUnsigned("public exponent", k.e) ||
      !d.readUnsigned("private exponent", k.d) || !d.readUnsigned("prime1", k.p) ||
      !d.readUnsigned("prime2", k.q) || !d.readUnsigned("exponent1", dp) ||
      !d.readUnsigned("exponent2", dq) || !d.readUnsigned("coefficient", k.iqmp) || !d.finish()) {
    return fail(error);
  }
  // PKCS #1's coefficient is q^-1 mod p, the same value OpenSSH calls iqmp.
  if (Status s = checkRsa(k); !s) return fail(s.error());
  return toLibssh(k);
}

Expected<SshKey> parseSec1(std::string_view der, std::string_view outerCurve) {
  std::string error;
  std::string_view body;
  if (!openDerSequence(der, "EC private key", error, body)) return fail(error);
  DerReader d(body, "EC private key", error);
  int version;
  if (!readKeyVersion(d, "EC private key", version, error)) return fail(error);
  if (version != 1) {
    return fail("x509: unknown EC private key version " + std::to_string(version));
  }
  std::string_view scalar;
  if (!d.read(der_tag::kOctetString, "private key", scalar)) return fail(error);
  std::string_view curveOid = outerCurve;
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.peekTag() == der_tag::kContext0) {
    std::string_view params;
    if (!d.read(der_tag::kContext0, "parameters", params)) return fail(error);
    DerReader p(params, "EC private key", error);
    if (p.peekTag() != der_tag::kOid) {
      return fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view inner;
    if (!p.read(der_tag::kOid, "named curve", inner) || !p.finish()) return fail(error);
    if (!outerCurve.empty() && inner != outerCurve) {
      return fail("x509: EC private key names two different curves");
    }
    curveOid = inner;
  }
  if (d.peekTag() == der_tag::kContext1) {
    std::string_view wrapped;
    if (!d.read(der_tag::kContext1, "public key", wrapped)) return fail(error);
    DerReader p(wrapped, "EC private key", error);
    if (!p.read(der_tag::kBitString, "public key", publicBits) || !p.finish()) return fail(error);
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.structureError("public key: bit string not byte-aligned");
      return fail(error);
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  if (!d.finish()) return fail(error);
  if (curveOid.empty()) return fail("x509: EC private key does not name its curve");
  KeyParts k;
  k.kind = Kind::Ecdsa;
  k.curve = curveByOid(curveOid);
  if (k.curve == nullptr) return fail("x509: unsupported elliptic curve " + oidName(curveOid));
  if (scalar.size() > k.curve->fieldBytes) return fail("x509: invalid EC private key length");
  k.d = stripLeadingZeros(scalar);
  if (hasPublic) {
    k.point.assign(publicBits);
    if (k.point.empty()) return fail(kBadPoint);  // empty means "compute it" below
  }
  if (Status s = checkEcdsa(k); !s) return fail(s.error());
  return toLibssh(k);
}

Expected<SshKey> parseDsa(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!openDerSequence(der, "DSA private key", error, body)) return fail(error);
  DerReader d(body, "DSA private key", error);
  int version;
  std::string_view p, q, g, y, x;
  if (!readKeyVersion(d, "DSA private key", version, error)) return fail(error);
  if (version != 0) {
    return fail("x509: unsupported DSA private key version " + std::to_string(version));
  }
  if (!d.readUnsigned("p", p) || !d.readUnsigned("q", q) || !d.readUnsigned("g", g) ||
      !d.readUnsigned("public value", y) || !d.readUnsigned("private value", x) || !d.finish()) {
    return fail(error);
  }
  return dsaRefusal(p);
}

Expected<SshKey> parsePkcs8(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!openDerSequence(der, "PKCS #8 private key", error, body)) return fail(error);
  DerReader d(body, "PKCS #8 private key", error);
  int version;
  if (!d.readSmall("version", version)) return fail(error);
  if (d.peekTag() == der_tag::kInteger) {
    return fail(
        "x509: failed to parse PKCS #8 private key: the data is a PKCS #1 RSA key, whose PEM "
        "label is \"RSA PRIVATE KEY\"");
  }
  if (d.peekTag() == der_tag::kOctetString) {
    return fail(
        "x509: failed to parse PKCS #8 private key: the data is a SEC 1 EC key, whose PEM "
        "label is \"EC PRIVATE KEY\"");
  }
  if (version != 0 && version != 1) {
    return fail("x509: unsupported PKCS #8 version " + std::to_string(version));
  }
  std::string_view algorithm, privateKey;
  if (!d.read(der_tag::kSequence, "algorithm", algorithm) ||
      !d.read(der_tag::kOctetString, "private key", privateKey)) {
    return fail(error);
  }
  if (d.peekTag() == der_tag::kContext0) {
    std::string_view attributes;
    if (!d.read(der_tag::kContext0, "attributes", attributes)) return fail(error);
  }
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.peekTag() == der_tag::kImplicit1) {
    if (!d.read(der_tag::kImplicit1, "public key", publicBits)) return fail(error);
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.structureError("public key: bit string not byte-aligned");
      return fail(error);
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  if (!d.finish()) return fail(error);

  DerReader a(algorithm, "PKCS #8 private key", error);
  std::string_view oid;
  if (!a.read(der_tag::kOid, "algorithm", oid)) return fail(error);

  if (oid == kOidRsa) {
    std::string_view null;
    if (a.peekTag() == der_tag::kNull && !a.read(der_tag::kNull, "RSA parameters", null)) {
      return fail(error);
    }
    if (!a.finish()) return fail(error);
    return parsePkcs1(privateKey);
  }
  if (oid == kOidEcPublicKey) {
    if (a.peekTag() != der_tag::kOid) {
      return fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view curve;
    if (!a.read(der_tag::kOid, "named curve", curve) || !a.finish()) return fail(error);
    return parseSec1(privateKey, curve);
  }
  if (oid == kOidEd25519) {
    // RFC 8410: no parameters; the private key is an OCTET STRING holding the 32-byte seed.
    if (!a.finish()) return fail(error);
    DerReader s(privateKey, "Ed25519 private key", error);
    KeyParts k;
    k.kind = Kind::Ed25519;
    if (!s.read(der_tag::kOctetString, "seed", k.seed) || !s.finish()) return fail(error);
    if (k.seed.size() != 32) {
      return fail("x509: invalid Ed25519 private key length " + std::to_string(k.seed.size()));
    }
    if (Status st = deriveEd25519(k); !st) return fail(st.error());
    if (hasPublic &&
        publicBits != std::string_view(reinterpret_cast<const char*>(k.edPub), sizeof k.edPub)) {
      return fail(kMismatch);
    }
    return toLibssh(k);
  }
  if (oid == kOidDsa) {
    std::string_view params, p, q, g;
    if (!a.read(der_tag::kSequence, "DSA parameters", params) || !a.finish()) return fail(error);
    DerReader pq(params, "DSA parameters", error);
    if (!pq.readUnsigned("p", p) || !pq.readUnsigned("q", q) || !pq.readUnsigned("g", g) ||
        !pq.finish()) {
      return fail(error);
    }
    return dsaRefusal(p);
  }
  return fail("x509: unsupported private key algorithm " + oidName(oid) + " in PKCS #8 key");
}

}  // namespace common::keys
