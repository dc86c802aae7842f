/*
 * Turns the decoded body of an unencrypted OpenSSH key file into a libssh key. The outer envelope
 * is read first, then the private block, whose fields fill a KeyParts; the public blob is compared
 * with those fields, and a check for the key's kind runs before toLibssh. The readers only move
 * forward, so fields must be read in the order the format stores them. A failed step returns its
 * KeyFault at once.
 */
#include "common/openssh_key.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/key_assembly.hpp"
#include "common/ssh_wire.hpp"

namespace common::keys {
Expected<SshKey, KeyError> parseOpensshKey(std::string_view blob) {
  // The explicit length 15 keeps the NUL that ends the magic; built from the literal alone, the
  // view would stop after 14 characters.
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (blob.substr(0, kMagic.size()) != kMagic) return fail(KeyFault::opensshBadMagic);
  WireReader w(blob.substr(kMagic.size()));
  std::string_view cipher, kdf, kdfOptions, pubBlob, privBlock;
  uint32_t count;
  if (!w.str(cipher) || !w.str(kdf) || !w.str(kdfOptions)) return fail(KeyFault::opensshInvalid);
  // Tested before kdfOptions, since an encrypted file carries options there and would otherwise be
  // reported as invalid.
  if (cipher != "none" || kdf != "none") return fail(KeyFault::passphraseProtected);
  if (!kdfOptions.empty() || !w.u32(count)) return fail(KeyFault::opensshInvalid);
  if (count > 1) return fail(KeyFault::opensshMultiKey);
  if (count == 0 || !w.str(pubBlob) || !w.str(privBlock) || !w.atEnd()) {
    return fail(KeyFault::opensshInvalid);
  }

  // Without a cipher the block is still padded to 8 bytes and opens with two equal words.
  WireReader r(privBlock);
  uint32_t check1, check2;
  std::string_view type;
  if (privBlock.size() % 8 != 0 || !r.u32(check1) || !r.u32(check2) || check1 != check2 ||
      !r.str(type)) {
    return fail(KeyFault::opensshMalformed);
  }

  KeyParts k;
  std::string_view comment;
  std::string_view privEd;
  if (type == "ssh-rsa") {
    k.kind = Kind::Rsa;
    if (!r.mpint(k.n) || !r.mpint(k.e) || !r.mpint(k.d) || !r.mpint(k.iqmp) || !r.mpint(k.p) ||
        !r.mpint(k.q) || !r.str(comment)) {
      return fail(KeyFault::opensshMalformed);
    }
  } else if (type == "ssh-ed25519") {
    k.kind = Kind::Ed25519;
    std::string_view pub;
    if (!r.str(pub) || !r.str(privEd) || !r.str(comment)) return fail(KeyFault::opensshMalformed);
    // 32 bytes of seed and 32 of public key; the substr(32) calls and the memcmp below rely on
    // this length.
    if (privEd.size() != 64) return fail(KeyFault::opensshSeedLength);
    // The private half is seed || public key; its copy of the public key must agree.
    if (pub != privEd.substr(32)) return fail(KeyFault::publicKeyMismatch);
    k.seed = privEd.substr(0, 32);
  } else if (type.substr(0, 15) == "ecdsa-sha2-nist") {
    std::string_view curveName, point;
    if (!r.str(curveName)) return fail(KeyFault::opensshMalformed);
    // Type and curve name must match in the same table entry, so a P-256 type with the P-384 curve
    // name leaves the curve null.
    for (const Curve& c : kCurves) {
      if (type == c.keyType && curveName == c.sshName) k.curve = &c;
    }
    if (k.curve == nullptr) {
      bool knownType = false;
      // Separates an unknown key type from a known type whose curve name does not fit; only the
      // latter error carries the name read.
      for (const Curve& c : kCurves) knownType |= type == c.keyType;
      if (!knownType) return fail(KeyFault::opensshUnhandledType);
      KeyError error = fail(KeyFault::opensshUnhandledCurve);
      error.name.assign(curveName);
      return error;
    }
    k.kind = Kind::Ecdsa;
    if (!r.str(point) || !r.mpint(k.d) || !r.str(comment)) return fail(KeyFault::opensshMalformed);
    if (point.empty()) return fail(KeyFault::badPublicPoint);
    k.point.assign(point);
  } else {
    return fail(KeyFault::opensshUnhandledType);
  }
  std::string_view pad = r.rest();
  // Padding counts up from 1: three leftover bytes must be 01 02 03, and no leftover bytes pass
  // too.
  for (size_t i = 0; i < pad.size(); i++) {
    if (static_cast<uint8_t>(pad[i]) != i + 1) return fail(KeyFault::opensshBadPadding);
  }

  // The unencrypted public key in front must be the one inside.
  WireReader pw(pubBlob);
  std::string_view pubType;
  bool same = pw.str(pubType) && pubType == type;
  std::string_view f1, f2;
  switch (k.kind) {
    case Kind::Rsa:
      // The public blob stores e before n, the reverse of the private block.
      same = same && pw.mpint(f1) && pw.mpint(f2) && f1 == k.e && f2 == k.n;
      break;
    case Kind::Ecdsa:
      same = same && pw.str(f1) && pw.str(f2) && f1 == k.curve->sshName && f2 == k.point;
      break;
    case Kind::Ed25519:
      same = same && pw.str(f1) && f1 == privEd.substr(32);
      break;
  }
  if (!same || !pw.atEnd()) return fail(KeyFault::publicKeyMismatch);

  if (k.kind == Kind::Rsa) {
    if (auto defect = checkRsa(k)) return fail(*defect);
  } else if (k.kind == Kind::Ecdsa) {
    if (auto defect = checkEcdsa(k)) return fail(*defect);
  } else {
    // A seed that does not give the stored public key would sign in vain.
    if (auto defect = deriveEd25519(k)) return fail(*defect);
    if (std::memcmp(k.edPub, privEd.data() + 32, sizeof k.edPub) != 0)
      return fail(KeyFault::publicKeyMismatch);
  }
  return toLibssh(k);
}

}  // namespace common::keys
