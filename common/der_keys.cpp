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

int BitLength(std::string_view magnitude) {
  magnitude = StripLeadingZeros(magnitude);
  if (magnitude.empty()) return 0;
  int bits = static_cast<int>(magnitude.size() - 1) * 8;
  for (unsigned top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) bits++;
  return bits;
}

// A DSA key cannot sign here (libssh is built without DSA), but its size is still told first.
Error DsaRefusal(std::string_view prime) {
  int bits = BitLength(prime);
  if (bits != 1024) return Fail("ssh: unsupported DSA key size " + std::to_string(bits));
  return Fail(kDsaUnsupported);
}

}  // namespace

Expected<SshKey> ParsePkcs1(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!OpenDerSequence(der, "RSA private key", error, body)) return Fail(error);
  DerReader d(body, "RSA private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == der_tag::kSequence) {
    return Fail(std::string("x509: failed to parse RSA private key: ") + kPkcs8Hint);
  }
  if (version != 0) {
    return Fail("x509: unsupported RSA private key version " + std::to_string(version));
  }
  KeyParts k;
  k.kind = Kind::Rsa;
  std::string_view dp, dq;
  if (!d.ReadUnsigned("modulus", k.n) || !d.ReadUnsigned("public exponent", k.e) ||
      !d.ReadUnsigned("private exponent", k.d) || !d.ReadUnsigned("prime1", k.p) ||
      !d.ReadUnsigned("prime2", k.q) || !d.ReadUnsigned("exponent1", dp) ||
      !d.ReadUnsigned("exponent2", dq) || !d.ReadUnsigned("coefficient", k.iqmp) || !d.Finish()) {
    return Fail(error);
  }
  // PKCS #1's coefficient is q^-1 mod p, the same value OpenSSH calls iqmp.
  if (Status s = CheckRsa(k); !s) return Fail(s.error());
  return ToLibssh(k);
}

Expected<SshKey> ParseSec1(std::string_view der, std::string_view outerCurve) {
  std::string error;
  std::string_view body;
  if (!OpenDerSequence(der, "EC private key", error, body)) return Fail(error);
  DerReader d(body, "EC private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == der_tag::kSequence) {
    return Fail(std::string("x509: failed to parse EC private key: ") + kPkcs8Hint);
  }
  if (version != 1) {
    return Fail("x509: unknown EC private key version " + std::to_string(version));
  }
  std::string_view scalar;
  if (!d.Read(der_tag::kOctetString, "private key", scalar)) return Fail(error);
  std::string_view curveOid = outerCurve;
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.PeekTag() == der_tag::kContext0) {
    std::string_view params;
    if (!d.Read(der_tag::kContext0, "parameters", params)) return Fail(error);
    DerReader p(params, "EC private key", error);
    if (p.PeekTag() != der_tag::kOid) {
      return Fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view inner;
    if (!p.Read(der_tag::kOid, "named curve", inner) || !p.Finish()) return Fail(error);
    if (!outerCurve.empty() && inner != outerCurve) {
      return Fail("x509: EC private key names two different curves");
    }
    curveOid = inner;
  }
  if (d.PeekTag() == der_tag::kContext1) {
    std::string_view wrapped;
    if (!d.Read(der_tag::kContext1, "public key", wrapped)) return Fail(error);
    DerReader p(wrapped, "EC private key", error);
    if (!p.Read(der_tag::kBitString, "public key", publicBits) || !p.Finish()) return Fail(error);
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.StructureError("public key: bit string not byte-aligned");
      return Fail(error);
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  if (!d.Finish()) return Fail(error);
  if (curveOid.empty()) return Fail("x509: EC private key does not name its curve");
  KeyParts k;
  k.kind = Kind::Ecdsa;
  k.curve = CurveByOid(curveOid);
  if (k.curve == nullptr) return Fail("x509: unsupported elliptic curve " + OidName(curveOid));
  if (scalar.size() > k.curve->fieldBytes) return Fail("x509: invalid EC private key length");
  k.d = StripLeadingZeros(scalar);
  if (hasPublic) {
    k.point.assign(publicBits);
    if (k.point.empty()) return Fail(kBadPoint);  // empty means "compute it" below
  }
  if (Status s = CheckEcdsa(k); !s) return Fail(s.error());
  return ToLibssh(k);
}

Expected<SshKey> ParseDsa(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!OpenDerSequence(der, "DSA private key", error, body)) return Fail(error);
  DerReader d(body, "DSA private key", error);
  int version;
  std::string_view p, q, g, y, x;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == der_tag::kSequence) {
    return Fail(std::string("x509: failed to parse DSA private key: ") + kPkcs8Hint);
  }
  if (version != 0) {
    return Fail("x509: unsupported DSA private key version " + std::to_string(version));
  }
  if (!d.ReadUnsigned("p", p) || !d.ReadUnsigned("q", q) || !d.ReadUnsigned("g", g) ||
      !d.ReadUnsigned("public value", y) || !d.ReadUnsigned("private value", x) || !d.Finish()) {
    return Fail(error);
  }
  return DsaRefusal(p);
}

Expected<SshKey> ParsePkcs8(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!OpenDerSequence(der, "PKCS #8 private key", error, body)) return Fail(error);
  DerReader d(body, "PKCS #8 private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == der_tag::kInteger) {
    return Fail(
        "x509: failed to parse PKCS #8 private key: the data is a PKCS #1 RSA key, whose PEM "
        "label is \"RSA PRIVATE KEY\"");
  }
  if (d.PeekTag() == der_tag::kOctetString) {
    return Fail(
        "x509: failed to parse PKCS #8 private key: the data is a SEC 1 EC key, whose PEM "
        "label is \"EC PRIVATE KEY\"");
  }
  if (version != 0 && version != 1) {
    return Fail("x509: unsupported PKCS #8 version " + std::to_string(version));
  }
  std::string_view algorithm, privateKey;
  if (!d.Read(der_tag::kSequence, "algorithm", algorithm) ||
      !d.Read(der_tag::kOctetString, "private key", privateKey)) {
    return Fail(error);
  }
  if (d.PeekTag() == der_tag::kContext0) {
    std::string_view attributes;
    if (!d.Read(der_tag::kContext0, "attributes", attributes)) return Fail(error);
  }
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.PeekTag() == der_tag::kImplicit1) {
    if (!d.Read(der_tag::kImplicit1, "public key", publicBits)) return Fail(error);
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.StructureError("public key: bit string not byte-aligned");
      return Fail(error);
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  if (!d.Finish()) return Fail(error);

  DerReader a(algorithm, "PKCS #8 private key", error);
  std::string_view oid;
  if (!a.Read(der_tag::kOid, "algorithm", oid)) return Fail(error);

  if (oid == kOidRsa) {
    std::string_view null;
    if (a.PeekTag() == der_tag::kNull && !a.Read(der_tag::kNull, "RSA parameters", null)) {
      return Fail(error);
    }
    if (!a.Finish()) return Fail(error);
    return ParsePkcs1(privateKey);
  }
  if (oid == kOidEcPublicKey) {
    if (a.PeekTag() != der_tag::kOid) {
      return Fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view curve;
    if (!a.Read(der_tag::kOid, "named curve", curve) || !a.Finish()) return Fail(error);
    return ParseSec1(privateKey, curve);
  }
  if (oid == kOidEd25519) {
    // RFC 8410: no parameters; the private key is an OCTET STRING holding the 32-byte seed.
    if (!a.Finish()) return Fail(error);
    DerReader s(privateKey, "Ed25519 private key", error);
    KeyParts k;
    k.kind = Kind::Ed25519;
    if (!s.Read(der_tag::kOctetString, "seed", k.seed) || !s.Finish()) return Fail(error);
    if (k.seed.size() != 32) {
      return Fail("x509: invalid Ed25519 private key length " + std::to_string(k.seed.size()));
    }
    if (Status st = DeriveEd25519(k); !st) return Fail(st.error());
    if (hasPublic &&
        publicBits != std::string_view(reinterpret_cast<const char*>(k.edPub), sizeof k.edPub)) {
      return Fail(kMismatch);
    }
    return ToLibssh(k);
  }
  if (oid == kOidDsa) {
    std::string_view params, p, q, g;
    if (!a.Read(der_tag::kSequence, "DSA parameters", params) || !a.Finish()) return Fail(error);
    DerReader pq(params, "DSA parameters", error);
    if (!pq.ReadUnsigned("p", p) || !pq.ReadUnsigned("q", q) || !pq.ReadUnsigned("g", g) ||
        !pq.Finish()) {
      return Fail(error);
    }
    return DsaRefusal(p);
  }
  return Fail("x509: unsupported private key algorithm " + OidName(oid) + " in PKCS #8 key");
}

}  // namespace common::keys
