/*
 * Turns DER private keys into SshKey values. Each parser opens the outer SEQUENCE and reads the
 * fields in their fixed order; for the supported kinds it gathers them in a KeyParts, runs a check
 * or derivation on them and hands them to toLibssh. parsePkcs8 reads the algorithm first and
 * passes an RSA or EC key on to parsePkcs1 or parseSec1, while DSA keys end in a refusal.
 * Structural failures are left by DerReader in the local `error`, which is then returned; faults
 * in the values are built on the spot.
 */
#include "common/der_keys.hpp"

#include <cstdint>
#include <string>

#include "common/der.hpp"
#include "common/key_assembly.hpp"
#include "common/ssh_wire.hpp"

namespace common::keys {
namespace {

// Object identifiers, as DER content bytes.
constexpr std::string_view kOidRsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
constexpr std::string_view kOidEcPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
constexpr std::string_view kOidEd25519("\x2B\x65\x70", 3);
constexpr std::string_view kOidDsa("\x2A\x86\x48\xCE\x38\x04\x01", 7);

// The version that opens a versioned private-key structure. A nested SEQUENCE in its place is a
// PKCS #8 key given the wrong PEM label, which the error says.
bool readKeyVersion(DerReader& d, int& version) {
  if (!d.readSmall(DerField::version, version)) return false;
  // PKCS #8 also opens with a version but puts the algorithm SEQUENCE next, where the formats read
  // here have an INTEGER or OCTET STRING. Callers judge the version number only afterwards, so a
  // wrong label is reported first.
  if (d.peekTag() == der_tag::kSequence) {
    return d.fail(KeyFault::pkcs8UnderOtherLabel, DerField::version);
  }
  return true;
}

KeyError withNumber(KeyFault fault, DerStructure structure, int64_t number) {
  // This is the free function, which returns a KeyError; DerReader's own fail fills its error and
  // returns false.
  KeyError error = fail(fault);
  error.structure = structure;
  error.number = number;
  return error;
}

KeyError withOid(KeyFault fault, std::string_view oid) {
  KeyError error = fail(fault);
  error.oid.assign(oid);
  return error;
}

// Leading zeros do not count: 00 80 00 is stripped to 80 00, which gives 8 bits for the lower byte
// and 8 for the top one, 16 in all.
int bitLength(std::string_view magnitude) {
  magnitude = stripLeadingZeros(magnitude);
  if (magnitude.empty()) return 0;
  int bits = static_cast<int>(magnitude.size() - 1) * 8;
  for (unsigned top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) bits++;
  return bits;
}

// A DSA key cannot sign here (libssh is built without DSA), but its size is still told first.
KeyError dsaRefusal(std::string_view prime) {
  int bits = bitLength(prime);
  if (bits != 1024) return withNumber(KeyFault::dsaKeySize, DerStructure::dsaPrivateKey, bits);
  return fail(KeyFault::dsaUnsupported);
}

}  // namespace

Expected<SshKey, KeyError> parsePkcs1(std::string_view der) {
  constexpr DerStructure kWhat = DerStructure::rsaPrivateKey;
  KeyError error;
  std::string_view body;
  if (!openDerSequence(der, kWhat, error, body)) return error;
  DerReader d(body, kWhat, error);
  int version;
  if (!readKeyVersion(d, version)) return error;
  // Version 0 is the two-prime form; version 1 would carry further primes after the coefficient.
  if (version != 0) return withNumber(KeyFault::unsupportedVersion, kWhat, version);
  // The numbers read into `k` are views into `der`, so `der` has to stay alive until toLibssh
  // returns.
  KeyParts k;
  k.kind = Kind::Rsa;
  // dp and dq are read to check their encoding and reach the coefficient behind them; they are not
  // passed on.
  std::string_view dp, dq;
  // The order is that of the structure, and || stops at the first failure, so `error` describes
  // the first bad field.
  if (!d.readUnsigned(DerField::modulus, k.n) || !d.readUnsigned(DerField::publicExponent, k.e) ||
      !d.readUnsigned(DerField::privateExponent, k.d) || !d.readUnsigned(DerField::prime1, k.p) ||
      !d.readUnsigned(DerField::prime2, k.q) || !d.readUnsigned(DerField::exponent1, dp) ||
      !d.readUnsigned(DerField::exponent2, dq) || !d.readUnsigned(DerField::coefficient, k.iqmp) ||
      !d.finish()) {
    return error;
  }
  // PKCS #1's coefficient is q^-1 mod p, the same value OpenSSH calls iqmp.
  if (auto defect = checkRsa(k)) return fail(*defect);
  return toLibssh(k);
}

Expected<SshKey, KeyError> parseSec1(std::string_view der, std::string_view outerCurve) {
  constexpr DerStructure kWhat = DerStructure::ecPrivateKey;
  KeyError error;
  std::string_view body;
  if (!openDerSequence(der, kWhat, error, body)) return error;
  DerReader d(body, kWhat, error);
  int version;
  if (!readKeyVersion(d, version)) return error;
  if (version != 1) return withNumber(KeyFault::unsupportedVersion, kWhat, version);
  std::string_view scalar;
  if (!d.read(der_tag::kOctetString, DerField::privateKey, scalar)) return error;
  // A wrapper's curve is the starting value. A curve named inside the key must equal it, or stands
  // alone when there is no wrapper; with neither, the key fails with noCurve.
  std::string_view curveOid = outerCurve;
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.peekTag() == der_tag::kContext0) {
    std::string_view params;
    if (!d.read(der_tag::kContext0, DerField::parameters, params)) return error;
    DerReader p(params, kWhat, error);
    // Looking at the tag first gives parameters spelled out in full their own fault instead of an
    // unexpected tag. Empty parameters end here too, since peekTag returns 0 for them.
    if (p.peekTag() != der_tag::kOid) return fail(KeyFault::explicitCurveParameters);
    std::string_view inner;
    if (!p.read(der_tag::kOid, DerField::namedCurve, inner) || !p.finish()) return error;
    if (!outerCurve.empty() && inner != outerCurve) return fail(KeyFault::twoCurves);
    curveOid = inner;
  }
  if (d.peekTag() == der_tag::kContext1) {
    std::string_view wrapped;
    if (!d.read(der_tag::kContext1, DerField::publicKey, wrapped)) return error;
    DerReader p(wrapped, kWhat, error);
    if (!p.read(der_tag::kBitString, DerField::publicKey, publicBits) || !p.finish()) {
      return error;
    }
    // The first content byte of a BIT STRING counts the unused bits at its end. A public key is
    // made of whole bytes, so it must be 0, and it is removed before the point is used.
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.fail(KeyFault::derBitStringNotAligned, DerField::publicKey);
      return error;
    }
    publicBits.remove_prefix(1);
    // Kept apart from `publicBits` because a BIT STRING holding only the 00 byte leaves an empty
    // view although the key was present.
    hasPublic = true;
  }
  if (!d.finish()) return error;
  if (curveOid.empty()) return fail(KeyFault::noCurve);
  KeyParts k;
  k.kind = Kind::Ecdsa;
  k.curve = curveByOid(curveOid);
  if (k.curve == nullptr) return withOid(KeyFault::unsupportedCurve, curveOid);
  // The length is tested before zeros are stripped, so a scalar longer than the field fails even
  // when the extra bytes are zero. A shorter one passes this test.
  if (scalar.size() > k.curve->fieldBytes) return fail(KeyFault::ecScalarTooLong);
  k.d = stripLeadingZeros(scalar);
  if (hasPublic) {
    k.point.assign(publicBits);
    if (k.point.empty()) return fail(KeyFault::badPublicPoint);  // empty means "compute it" below
  }
  if (auto defect = checkEcdsa(k)) return fail(*defect);
  return toLibssh(k);
}

// The whole structure is read although the key will be refused, so a damaged file is reported as
// damaged and not as an unsupported DSA key.
Expected<SshKey, KeyError> parseDsa(std::string_view der) {
  constexpr DerStructure kWhat = DerStructure::dsaPrivateKey;
  KeyError error;
  std::string_view body;
  if (!openDerSequence(der, kWhat, error, body)) return error;
  DerReader d(body, kWhat, error);
  int version;
  std::string_view p, q, g, y, x;
  if (!readKeyVersion(d, version)) return error;
  if (version != 0) return withNumber(KeyFault::unsupportedVersion, kWhat, version);
  if (!d.readUnsigned(DerField::p, p) || !d.readUnsigned(DerField::q, q) ||
      !d.readUnsigned(DerField::g, g) || !d.readUnsigned(DerField::publicValue, y) ||
      !d.readUnsigned(DerField::privateValue, x) || !d.finish()) {
    return error;
  }
  return dsaRefusal(p);
}

Expected<SshKey, KeyError> parsePkcs8(std::string_view der) {
  constexpr DerStructure kWhat = DerStructure::pkcs8PrivateKey;
  KeyError error;
  std::string_view body;
  if (!openDerSequence(der, kWhat, error, body)) return error;
  DerReader d(body, kWhat, error);
  int version;
  if (!d.readSmall(DerField::version, version)) return error;
  // The element after the version shows a bare key under the PKCS #8 label: PKCS #1 continues with
  // the modulus, an INTEGER, and SEC 1 with the private key, an OCTET STRING.
  if (d.peekTag() == der_tag::kInteger) return fail(KeyFault::pkcs8HoldsPkcs1);
  if (d.peekTag() == der_tag::kOctetString) return fail(KeyFault::pkcs8HoldsSec1);
  if (version != 0 && version != 1) {
    return withNumber(KeyFault::unsupportedVersion, kWhat, version);
  }
  std::string_view algorithm, privateKey;
  if (!d.read(der_tag::kSequence, DerField::algorithm, algorithm) ||
      !d.read(der_tag::kOctetString, DerField::privateKey, privateKey)) {
    return error;
  }
  // Attributes are optional and only stepped over, so that the public key behind them can be
  // reached.
  if (d.peekTag() == der_tag::kContext0) {
    std::string_view attributes;
    if (!d.read(der_tag::kContext0, DerField::attributes, attributes)) return error;
  }
  std::string_view publicBits;
  bool hasPublic = false;
  // An IMPLICIT tag replaces the BIT STRING's own, so the contents start directly with the count
  // of unused bits. In SEC 1 the [1] element wraps a complete BIT STRING, which takes a second
  // reader.
  if (d.peekTag() == der_tag::kImplicit1) {
    if (!d.read(der_tag::kImplicit1, DerField::publicKey, publicBits)) return error;
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.fail(KeyFault::derBitStringNotAligned, DerField::publicKey);
      return error;
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  // The outer structure has to be complete before the algorithm is looked at, so trailing data is
  // reported even for an unknown algorithm.
  if (!d.finish()) return error;

  DerReader a(algorithm, kWhat, error);
  std::string_view oid;
  if (!a.read(der_tag::kOid, DerField::algorithm, oid)) return error;

  if (oid == kOidRsa) {
    std::string_view null;
    // The NULL may be absent; any other element in its place is left for finish to reject.
    if (a.peekTag() == der_tag::kNull && !a.read(der_tag::kNull, DerField::rsaParameters, null)) {
      return error;
    }
    if (!a.finish()) return error;
    // The inner parser has its own KeyError, so faults in the inner key name the RSA structure and
    // not the wrapper.
    return parsePkcs1(privateKey);
  }
  if (oid == kOidEcPublicKey) {
    if (a.peekTag() != der_tag::kOid) return fail(KeyFault::explicitCurveParameters);
    std::string_view curve;
    if (!a.read(der_tag::kOid, DerField::namedCurve, curve) || !a.finish()) return error;
    return parseSec1(privateKey, curve);
  }
  if (oid == kOidEd25519) {
    // RFC 8410: no parameters; the private key is an OCTET STRING holding the 32-byte seed.
    if (!a.finish()) return error;
    // The seed is wrapped twice: a well-formed `privateKey` has 34 bytes, 04 20 and then the seed.
    // The separate reader makes failures name the Ed25519 structure.
    DerReader s(privateKey, DerStructure::ed25519PrivateKey, error);
    KeyParts k;
    k.kind = Kind::Ed25519;
    if (!s.read(der_tag::kOctetString, DerField::seed, k.seed) || !s.finish()) return error;
    if (k.seed.size() != 32) {
      return withNumber(KeyFault::ed25519SeedLength, DerStructure::ed25519PrivateKey,
                        static_cast<int64_t>(k.seed.size()));
    }
    // Nothing else here sets `k.edPub`, so the comparison with the file's public key has to follow
    // this call.
    if (auto defect = deriveEd25519(k)) return fail(*defect);
    // The views compare length as well as bytes, so a public key of the wrong size is a mismatch
    // too.
    if (hasPublic &&
        publicBits != std::string_view(reinterpret_cast<const char*>(k.edPub), sizeof k.edPub)) {
      return fail(KeyFault::publicKeyMismatch);
    }
    return toLibssh(k);
  }
  if (oid == kOidDsa) {
    std::string_view params, p, q, g;
    if (!a.read(der_tag::kSequence, DerField::dsaParameters, params) || !a.finish()) return error;
    // PKCS #8 keeps p, q and g with the algorithm, so the size for the refusal is known without
    // opening the private value.
    DerReader pq(params, DerStructure::dsaParameters, error);
    if (!pq.readUnsigned(DerField::p, p) || !pq.readUnsigned(DerField::q, q) ||
        !pq.readUnsigned(DerField::g, g) || !pq.finish()) {
      return error;
    }
    return dsaRefusal(p);
  }
  return withOid(KeyFault::unsupportedAlgorithm, oid);
}

}  // namespace common::keys
