#include "common/key_assembly.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "common/base64.hpp"
#include "common/secret.hpp"
#include "common/ssh_wire.hpp"

// Every accepted key is decoded, checked, and re-encoded here as an unencrypted
// "openssh-key-v1" blob, the one form libssh imports without OpenSSL's PEM layer. That keeps
// libssh and OpenSSL from ever prompting for a passphrase, lets our texts name each defect,
// makes PKCS #8 Ed25519 keys usable (libssh 0.10 imports them through OpenSSL without their
// public half, and then cannot sign), and avoids OpenSSL 3's slow decoder framework (about
// 0.3 ms per key, against a few microseconds for libssh's own OpenSSH parser).

namespace common::keys {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;
struct EcGroupDeleter {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using EcGroup = std::unique_ptr<EC_GROUP, EcGroupDeleter>;
struct EcPointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using EcPoint = std::unique_ptr<EC_POINT, EcPointDeleter>;
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

Bn toBn(std::string_view magnitude) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                      static_cast<int>(magnitude.size()), nullptr));
}

const char* keyTypeName(const KeyParts& k) {
  switch (k.kind) {
    case Kind::Rsa:
      return "ssh-rsa";
    case Kind::Ecdsa:
      return k.curve->keyType;
    case Kind::Ed25519:
      return "ssh-ed25519";
  }
  return "";
}

ssh_keytypes_e libsshTypeOf(const KeyParts& k) {
  switch (k.kind) {
    case Kind::Rsa:
      return SSH_KEYTYPE_RSA;
    case Kind::Ecdsa:
      return k.curve->libsshType;
    case Kind::Ed25519:
      return SSH_KEYTYPE_ED25519;
  }
  return SSH_KEYTYPE_UNKNOWN;
}

int refusePassphrase(const char*, char*, size_t, int, int, void*) {
  return -1;
}

}  // namespace

const Curve* curveByOid(std::string_view oid) {
  for (const Curve& c : kCurves) {
    if (c.oid == oid) return &c;
  }
  return nullptr;
}

std::optional<KeyFault> checkRsa(const KeyParts& k) {
  if (k.n.empty() || k.e.empty() || k.d.empty() || k.p.empty() || k.q.empty()) {
    return KeyFault::publicKeyMismatch;
  }
  BnCtx ctx(BN_CTX_new());
  Bn n = toBn(k.n), p = toBn(k.p), q = toBn(k.q), product(BN_new());
  if (!ctx || !n || !p || !q || !product || !BN_mul(product.get(), p.get(), q.get(), ctx.get())) {
    return KeyFault::outOfMemory;
  }
  if (BN_cmp(product.get(), n.get()) != 0) return KeyFault::publicKeyMismatch;
  return std::nullopt;
}

std::optional<KeyFault> checkEcdsa(KeyParts& k) {
  EcGroup group(EC_GROUP_new_by_curve_name(k.curve->nid));
  BnCtx ctx(BN_CTX_new());
  Bn d = toBn(k.d);
  if (!group || !ctx || !d) return KeyFault::outOfMemory;
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return KeyFault::scalarOutOfRange;
  }
  EcPoint computed(EC_POINT_new(group.get()));
  if (!computed ||
      !EC_POINT_mul(group.get(), computed.get(), d.get(), nullptr, nullptr, ctx.get())) {
    return KeyFault::outOfMemory;
  }
  if (k.point.empty()) {
    unsigned char buf[1 + 2 * 66];
    size_t len = EC_POINT_point2oct(group.get(), computed.get(), POINT_CONVERSION_UNCOMPRESSED, buf,
                                    sizeof buf, ctx.get());
    if (len == 0) return KeyFault::outOfMemory;
    k.point.assign(reinterpret_cast<const char*>(buf), len);
    return std::nullopt;
  }
  EcPoint given(EC_POINT_new(group.get()));
  if (!given) return KeyFault::outOfMemory;
  // SSH carries the uncompressed form only (RFC 5656 section 3.1).
  if (k.point.size() != 1 + 2 * k.curve->fieldBytes || k.point[0] != '\x04' ||
      !EC_POINT_oct2point(group.get(), given.get(),
                          reinterpret_cast<const unsigned char*>(k.point.data()), k.point.size(),
                          ctx.get()) ||
      EC_POINT_is_on_curve(group.get(), given.get(), ctx.get()) != 1) {
    return KeyFault::badPublicPoint;
  }
  if (EC_POINT_cmp(group.get(), given.get(), computed.get(), ctx.get()) != 0) {
    return KeyFault::publicKeyMismatch;
  }
  return std::nullopt;
}

std::optional<KeyFault> deriveEd25519(KeyParts& k) {
  EvpPkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(k.seed.data()),
                                           k.seed.size()));
  size_t len = sizeof k.edPub;
  if (!key || !EVP_PKEY_get_raw_public_key(key.get(), k.edPub, &len) || len != sizeof k.edPub) {
    return KeyFault::ed25519DeriveFailed;
  }
  return std::nullopt;
}

Expected<SshKey, KeyError> toLibssh(const KeyParts& k) {
  const std::string_view type = keyTypeName(k);
  std::string_view edPub(reinterpret_cast<const char*>(k.edPub), sizeof k.edPub);

  std::string pub;
  pub.reserve(64 + k.n.size() + k.point.size());
  putStr(pub, type);
  switch (k.kind) {
    case Kind::Rsa:
      putMpint(pub, k.e);
      putMpint(pub, k.n);
      break;
    case Kind::Ecdsa:
      putStr(pub, k.curve->sshName);
      putStr(pub, k.point);
      break;
    case Kind::Ed25519:
      putStr(pub, edPub);
      break;
  }

  SecretBuffer priv;
  priv.bytes.reserve(96 + pub.size() + k.d.size() + k.iqmp.size() + k.p.size() + k.q.size() +
                     k.seed.size() + edPub.size());
  putU32(priv.bytes, 0x766f726e);  // the two check words only need to agree
  putU32(priv.bytes, 0x766f726e);
  putStr(priv.bytes, type);
  switch (k.kind) {
    case Kind::Rsa:
      putMpint(priv.bytes, k.n);
      putMpint(priv.bytes, k.e);
      putMpint(priv.bytes, k.d);
      putMpint(priv.bytes, k.iqmp);
      putMpint(priv.bytes, k.p);
      putMpint(priv.bytes, k.q);
      break;
    case Kind::Ecdsa:
      putStr(priv.bytes, k.curve->sshName);
      putStr(priv.bytes, k.point);
      putMpint(priv.bytes, k.d);
      break;
    case Kind::Ed25519:
      putStr(priv.bytes, edPub);
      putU32(priv.bytes, 64);
      priv.bytes.append(k.seed);
      priv.bytes.append(edPub);
      break;
  }
  putStr(priv.bytes, "");  // comment
  for (char pad = 1; priv.bytes.size() % 8 != 0; pad++) priv.bytes.push_back(pad);

  SecretBuffer blob;
  blob.bytes.reserve(64 + pub.size() + priv.bytes.size());
  blob.bytes.append("openssh-key-v1", 15);  // with its terminating NUL
  putStr(blob.bytes, "none");
  putStr(blob.bytes, "none");
  putStr(blob.bytes, "");
  putU32(blob.bytes, 1);
  putStr(blob.bytes, pub);
  putStr(blob.bytes, priv.bytes);

  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view kEnd = "\n-----END OPENSSH PRIVATE KEY-----\n";
  SecretBuffer text;
  text.bytes.reserve(kBegin.size() + kEnd.size() + (blob.bytes.size() + 2) / 3 * 4 * 71 / 70 + 16);
  text.bytes.append(kBegin);
  base64Encode(blob.bytes, text.bytes, 70);
  text.bytes.append(kEnd);

  ssh_key raw = nullptr;
  int rc =
      ssh_pki_import_privkey_base64(text.bytes.c_str(), nullptr, refusePassphrase, nullptr, &raw);
  SshKey key(raw);
  if (rc != SSH_OK || !key || ssh_key_is_private(key.get()) != 1 ||
      ssh_key_type(key.get()) != libsshTypeOf(k)) {
    KeyError error = fail(KeyFault::libsshRefused);
    error.name.assign(type);
    return error;
  }
  return key;
}

}  // namespace common::keys
