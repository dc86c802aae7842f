#include "common/openssh_key.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/key_assembly.hpp"
#include "common/ssh_wire.hpp"

namespace common::keys {
namespace {

constexpr const char* kBadFormat = "ssh: invalid openssh private key format";
constexpr const char* kMultiKey = "ssh: multi-key files are not supported";
constexpr const char* kInvalidOpenssh = "ssh: invalid openssh private key";
constexpr const char* kMalformed = "ssh: malformed OpenSSH key";
constexpr const char* kUnhandledType = "ssh: unhandled key type";
constexpr const char* kUnexpectedLength = "ssh: private key unexpected length";
constexpr const char* kBadPadding = "ssh: padding not as expected";

}  // namespace

Expected<SshKey> parseOpensshKey(std::string_view blob) {
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (blob.substr(0, kMagic.size()) != kMagic) return fail(kBadFormat);
  WireReader w(blob.substr(kMagic.size()));
  std::string_view cipher, kdf, kdfOptions, pubBlob, privBlock;
  uint32_t count;
  if (!w.str(cipher) || !w.str(kdf) || !w.str(kdfOptions)) return fail(kInvalidOpenssh);
  if (cipher != "none" || kdf != "none") return fail(kPassphrase);
  if (!kdfOptions.empty() || !w.u32(count)) return fail(kInvalidOpenssh);
  if (count > 1) return fail(kMultiKey);
  if (count == 0 || !w.str(pubBlob) || !w.str(privBlock) || !w.atEnd()) {
    return fail(kInvalidOpenssh);
  }

  // Without a cipher the block is still padded to 8 bytes and opens with two equal words.
  WireReader r(privBlock);
  uint32_t check1, check2;
  std::string_view type;
  if (privBlock.size() % 8 != 0 || !r.u32(check1) || !r.u32(check2) || check1 != check2 ||
      !r.str(type)) {
    return fail(kMalformed);
  }

  KeyParts k;
  std::string_view comment;
  std::string_view privEd;
  if (type == "ssh-rsa") {
    k.kind = Kind::Rsa;
    if (!r.mpint(k.n) || !r.mpint(k.e) || !r.mpint(k.d) || !r.mpint(k.iqmp) || !r.mpint(k.p) ||
        !r.mpint(k.q) || !r.str(comment)) {
      return fail(kMalformed);
    }
  } else if (type == "ssh-ed25519") {
    k.kind = Kind::Ed25519;
    std::string_view pub;
    if (!r.str(pub) || !r.str(privEd) || !r.str(comment)) return fail(kMalformed);
    if (privEd.size() != 64) return fail(kUnexpectedLength);
    // The private half is seed || public key; its copy of the public key must agree.
    if (pub != privEd.substr(32)) return fail(kMismatch);
    k.seed = privEd.substr(0, 32);
  } else if (type.substr(0, 15) == "ecdsa-sha2-nist") {
    std::string_view curveName, point;
    if (!r.str(curveName)) return fail(kMalformed);
    for (const Curve& c : kCurves) {
      if (type == c.keyType && curveName == c.sshName) k.curve = &c;
    }
    if (k.curve == nullptr) {
      bool knownType = false;
      for (const Curve& c : kCurves) knownType |= type == c.keyType;
      if (!knownType) return fail(kUnhandledType);
      return fail("ssh: unhandled elliptic curve: " + std::string(curveName));
    }
    k.kind = Kind::Ecdsa;
    if (!r.str(point) || !r.mpint(k.d) || !r.str(comment)) return fail(kMalformed);
    if (point.empty()) return fail(kBadPoint);
    k.point.assign(point);
  } else {
    return fail(kUnhandledType);
  }
  std::string_view pad = r.rest();
  for (size_t i = 0; i < pad.size(); i++) {
    if (static_cast<uint8_t>(pad[i]) != i + 1) return fail(kBadPadding);
  }

  // The unencrypted public key in front must be the one inside.
  WireReader pw(pubBlob);
  std::string_view pubType;
  bool same = pw.str(pubType) && pubType == type;
  std::string_view f1, f2;
  switch (k.kind) {
    case Kind::Rsa:
      same = same && pw.mpint(f1) && pw.mpint(f2) && f1 == k.e && f2 == k.n;
      break;
    case Kind::Ecdsa:
      same = same && pw.str(f1) && pw.str(f2) && f1 == k.curve->sshName && f2 == k.point;
      break;
    case Kind::Ed25519:
      same = same && pw.str(f1) && f1 == privEd.substr(32);
      break;
  }
  if (!same || !pw.atEnd()) return fail(kMismatch);

  if (k.kind == Kind::Rsa) {
    if (Status s = checkRsa(k); !s) return fail(s.error());
  } else if (k.kind == Kind::Ecdsa) {
    if (Status s = checkEcdsa(k); !s) return fail(s.error());
  } else {
    // A seed that does not give the stored public key would sign in vain.
    if (Status s = deriveEd25519(k); !s) return fail(s.error());
    if (std::memcmp(k.edPub, privEd.data() + 32, sizeof k.edPub) != 0) return fail(kMismatch);
  }
  return toLibssh(k);
}

}  // namespace common::keys
