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

Expected<SshKey> ParseOpensshKey(std::string_view blob) {
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (blob.substr(0, kMagic.size()) != kMagic) return Fail(kBadFormat);
  WireReader w(blob.substr(kMagic.size()));
  std::string_view cipher, kdf, kdfOptions, pubBlob, privBlock;
  uint32_t count;
  if (!w.Str(cipher) || !w.Str(kdf) || !w.Str(kdfOptions)) return Fail(kInvalidOpenssh);
  if (cipher != "none" || kdf != "none") return Fail(kPassphrase);
  if (!kdfOptions.empty() || !w.U32(count)) return Fail(kInvalidOpenssh);
  if (count > 1) return Fail(kMultiKey);
  if (count == 0 || !w.Str(pubBlob) || !w.Str(privBlock) || !w.AtEnd()) {
    return Fail(kInvalidOpenssh);
  }

  // Without a cipher the block is still padded to 8 bytes and opens with two equal words.
  WireReader r(privBlock);
  uint32_t check1, check2;
  std::string_view type;
  if (privBlock.size() % 8 != 0 || !r.U32(check1) || !r.U32(check2) || check1 != check2 ||
      !r.Str(type)) {
    return Fail(kMalformed);
  }

  KeyParts k;
  std::string_view comment;
  std::string_view privEd;
  if (type == "ssh-rsa") {
    k.kind = Kind::Rsa;
    if (!r.Mpint(k.n) || !r.Mpint(k.e) || !r.Mpint(k.d) || !r.Mpint(k.iqmp) || !r.Mpint(k.p) ||
        !r.Mpint(k.q) || !r.Str(comment)) {
      return Fail(kMalformed);
    }
  } else if (type == "ssh-ed25519") {
    k.kind = Kind::Ed25519;
    std::string_view pub;
    if (!r.Str(pub) || !r.Str(privEd) || !r.Str(comment)) return Fail(kMalformed);
    if (privEd.size() != 64) return Fail(kUnexpectedLength);
    // The private half is seed || public key; its copy of the public key must agree.
    if (pub != privEd.substr(32)) return Fail(kMismatch);
    k.seed = privEd.substr(0, 32);
  } else if (type.substr(0, 15) == "ecdsa-sha2-nist") {
    std::string_view curveName, point;
    if (!r.Str(curveName)) return Fail(kMalformed);
    for (const Curve& c : kCurves) {
      if (type == c.keyType && curveName == c.sshName) k.curve = &c;
    }
    if (k.curve == nullptr) {
      bool knownType = false;
      for (const Curve& c : kCurves) knownType |= type == c.keyType;
      if (!knownType) return Fail(kUnhandledType);
      return Fail("ssh: unhandled elliptic curve: " + std::string(curveName));
    }
    k.kind = Kind::Ecdsa;
    if (!r.Str(point) || !r.Mpint(k.d) || !r.Str(comment)) return Fail(kMalformed);
    if (point.empty()) return Fail(kBadPoint);
    k.point.assign(point);
  } else {
    return Fail(kUnhandledType);
  }
  std::string_view pad = r.Rest();
  for (size_t i = 0; i < pad.size(); i++) {
    if (static_cast<uint8_t>(pad[i]) != i + 1) return Fail(kBadPadding);
  }

  // The unencrypted public key in front must be the one inside.
  WireReader pw(pubBlob);
  std::string_view pubType;
  bool same = pw.Str(pubType) && pubType == type;
  std::string_view f1, f2;
  switch (k.kind) {
    case Kind::Rsa:
      same = same && pw.Mpint(f1) && pw.Mpint(f2) && f1 == k.e && f2 == k.n;
      break;
    case Kind::Ecdsa:
      same = same && pw.Str(f1) && pw.Str(f2) && f1 == k.curve->sshName && f2 == k.point;
      break;
    case Kind::Ed25519:
      same = same && pw.Str(f1) && f1 == privEd.substr(32);
      break;
  }
  if (!same || !pw.AtEnd()) return Fail(kMismatch);

  if (k.kind == Kind::Rsa) {
    if (Status s = CheckRsa(k); !s) return Fail(s.error());
  } else if (k.kind == Kind::Ecdsa) {
    if (Status s = CheckEcdsa(k); !s) return Fail(s.error());
  } else {
    // A seed that does not give the stored public key would sign in vain.
    if (Status s = DeriveEd25519(k); !s) return Fail(s.error());
    if (std::memcmp(k.edPub, privEd.data() + 32, sizeof k.edPub) != 0) return Fail(kMismatch);
  }
  return ToLibssh(k);
}

}  // namespace common::keys
