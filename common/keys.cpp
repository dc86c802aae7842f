#include "common/keys.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/base64.hpp"
#include "common/quote.hpp"

// Every accepted key is decoded here, checked, and re-encoded as an unencrypted
// "openssh-key-v1" blob, the one form libssh imports without OpenSSL's PEM layer. That keeps
// libssh and OpenSSL from ever prompting for a passphrase, lets our texts name each defect,
// makes PKCS #8 Ed25519 keys usable (libssh 0.10 imports them through OpenSSL without their
// public half, and then cannot sign), and avoids OpenSSL 3's slow decoder framework (about
// 0.3 ms per key, against a few microseconds for libssh's own OpenSSH parser).

namespace common {
namespace {

// ---------------------------------------------------------------------------------------------
// Small owners and helpers

// A buffer that may hold private key material; wiped when it goes away. Callers reserve the
// final size up front so that growth does not leave unwiped copies behind.
struct Secret {
  std::string s;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(s.data(), s.size()); }
};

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

Bn ToBn(std::string_view magnitude) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                      static_cast<int>(magnitude.size()), nullptr));
}

std::string_view StripLeadingZeros(std::string_view v) {
  while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
  return v;
}

int BitLength(std::string_view magnitude) {
  magnitude = StripLeadingZeros(magnitude);
  if (magnitude.empty()) return 0;
  int bits = static_cast<int>(magnitude.size() - 1) * 8;
  for (unsigned top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) bits++;
  return bits;
}

Error Fail(std::string text) {
  return Error{std::move(text)};
}

// Texts of OpenSSH key defects and of key checks shared by every format.
constexpr const char* kNoKey = "ssh: no key found";
constexpr const char* kPassphrase = "ssh: this private key is passphrase protected";
constexpr const char* kBadFormat = "ssh: invalid openssh private key format";
constexpr const char* kMultiKey = "ssh: multi-key files are not supported";
constexpr const char* kInvalidOpenssh = "ssh: invalid openssh private key";
constexpr const char* kMalformed = "ssh: malformed OpenSSH key";
constexpr const char* kUnhandledType = "ssh: unhandled key type";
constexpr const char* kUnexpectedLength = "ssh: private key unexpected length";
constexpr const char* kBadPadding = "ssh: padding not as expected";
constexpr const char* kBadPoint = "ssh: failed to unmarshal public key";
constexpr const char* kScalarRange = "ssh: scalar is out of range";
constexpr const char* kMismatch = "ssh: public key does not match private key";
constexpr const char* kDsaUnsupported = "ssh: DSA keys are not supported";

// ---------------------------------------------------------------------------------------------
// PEM (RFC 7468), with the leniency of common encoders: headers, CRLF line ends, trailing blanks.

struct PemBlock {
  std::string_view label;
  bool encrypted = false;  // a "Proc-Type" header says ENCRYPTED
  std::string der;
};

// One line of `data` without its line end and trailing blanks; `rest` is what follows it.
std::string_view GetLine(std::string_view data, std::string_view& rest) {
  size_t nl = data.find('\n');
  std::string_view line = data.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first well-formed block; a broken candidate (no END line, bad base64) is passed over.
std::optional<PemBlock> FindPemBlock(std::string_view data) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::string_view rest = data;
  for (;;) {
    // BEGIN must open a line.
    if (rest.substr(0, kBegin.size()) == kBegin) {
      rest.remove_prefix(kBegin.size());
    } else {
      size_t at = rest.find("\n-----BEGIN ");
      if (at == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(at + 1 + kBegin.size());
    }
    std::string_view body;
    std::string_view typeLine = GetLine(rest, body);
    if (typeLine.size() < kDashes.size() ||
        typeLine.substr(typeLine.size() - kDashes.size()) != kDashes) {
      continue;
    }
    PemBlock block;
    block.label = typeLine.substr(0, typeLine.size() - kDashes.size());

    bool headers = false;
    for (;;) {
      if (body.empty()) return std::nullopt;
      std::string_view next;
      std::string_view line = GetLine(body, next);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) break;
      headers = true;
      if (TrimBlanks(line.substr(0, colon)) == "Proc-Type" &&
          line.substr(colon + 1).find("ENCRYPTED") != std::string_view::npos) {
        block.encrypted = true;
      }
      body = next;
    }

    size_t endAt;
    size_t trailerAt;
    if (!headers && body.substr(0, kEnd.size()) == kEnd) {
      endAt = 0;
      trailerAt = kEnd.size();
    } else {
      endAt = body.find("\n-----END ");
      if (endAt == std::string_view::npos) {
        rest = body;
        continue;
      }
      trailerAt = endAt + 1 + kEnd.size();
    }
    // The END line repeats the label and ends in dashes, with nothing but blanks after it.
    std::string_view trailer = body.substr(trailerAt);
    size_t want = block.label.size() + kDashes.size();
    std::string_view afterEnd;
    if (trailer.size() < want || trailer.substr(0, block.label.size()) != block.label ||
        trailer.substr(block.label.size(), kDashes.size()) != kDashes ||
        !GetLine(trailer.substr(want), afterEnd).empty()) {
      rest = body;
      continue;
    }
    std::optional<std::string> der = Base64Decode(body.substr(0, endAt));
    if (!der) {
      rest = body;
      continue;
    }
    block.der = std::move(*der);
    return block;
  }
}

// ---------------------------------------------------------------------------------------------
// DER (X.690), strict: definite minimal lengths, minimal integers.

namespace tag {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kContext0 = 0xA0;   // [0], constructed
constexpr uint8_t kContext1 = 0xA1;   // [1], constructed
constexpr uint8_t kImplicit1 = 0x81;  // [1] IMPLICIT, primitive
}  // namespace tag

const char* TagName(uint8_t t) {
  switch (t) {
    case tag::kInteger:
      return "INTEGER";
    case tag::kBitString:
      return "BIT STRING";
    case tag::kOctetString:
      return "OCTET STRING";
    case tag::kNull:
      return "NULL";
    case tag::kOid:
      return "OBJECT IDENTIFIER";
    case tag::kSequence:
      return "SEQUENCE";
    default:
      return nullptr;
  }
}

// Reads the elements of one DER structure. The first failure is kept as the user's text,
// naming the structure (`what`) and the field.
class Der {
 public:
  Der(std::string_view in, const char* what, std::string& error)
      : in_(in), what_(what), error_(error) {}

  bool AtEnd() const { return in_.empty(); }
  // Tag of the next element, or 0 when there is none.
  uint8_t PeekTag() const { return in_.empty() ? 0 : static_cast<uint8_t>(in_[0]); }

  bool Read(uint8_t want, const char* field, std::string_view& content) {
    if (in_.empty()) return SyntaxError("data truncated");
    uint8_t got = static_cast<uint8_t>(in_[0]);
    if (got != want) {
      std::string text = std::string(field) + ": expected " + TagName(want);
      if (const char* name = TagName(got)) text += std::string(", found ") + name;
      return StructureError(text);
    }
    if (in_.size() < 2) return SyntaxError("data truncated");
    size_t len = static_cast<uint8_t>(in_[1]);
    size_t header = 2;
    if (len == 0x80) return SyntaxError("indefinite length");
    if (len > 0x80) {
      size_t n = len & 0x7F;
      if (n > 4) return SyntaxError("length too large");
      if (in_.size() < 2 + n) return SyntaxError("data truncated");
      len = 0;
      for (size_t i = 0; i < n; i++) len = (len << 8) | static_cast<uint8_t>(in_[2 + i]);
      if (len < 0x80 || static_cast<uint8_t>(in_[2]) == 0) {
        return SyntaxError("length not minimally encoded");
      }
      header += n;
    }
    if (in_.size() - header < len) return SyntaxError("data truncated");
    content = in_.substr(header, len);
    in_.remove_prefix(header + len);
    return true;
  }

  // A non-negative INTEGER, as its magnitude without leading zeros.
  bool ReadUnsigned(const char* field, std::string_view& magnitude) {
    std::string_view c;
    if (!Read(tag::kInteger, field, c)) return false;
    if (c.empty()) return StructureError(std::string(field) + ": empty integer");
    if (c.size() > 1 && ((c[0] == '\0' && !(c[1] & 0x80)) || (c[0] == '\xFF' && (c[1] & 0x80)))) {
      return StructureError(std::string(field) + ": integer not minimally-encoded");
    }
    if (c[0] & 0x80) {
      error_ = std::string("x509: ") + what_ + ": negative " + field;
      return false;
    }
    magnitude = StripLeadingZeros(c);
    return true;
  }

  bool ReadSmall(const char* field, int& value) {
    std::string_view m;
    if (!ReadUnsigned(field, m)) return false;
    if (m.size() > 2) return StructureError(std::string(field) + ": value too large");
    value = 0;
    for (char ch : m) value = (value << 8) | static_cast<uint8_t>(ch);
    return true;
  }

  bool Finish() {
    if (!in_.empty()) return SyntaxError("trailing data");
    return true;
  }

  bool StructureError(const std::string& detail) {
    error_ = std::string("asn1: structure error: ") + what_ + ": " + detail;
    return false;
  }
  bool SyntaxError(const std::string& detail) {
    error_ = std::string("asn1: syntax error: ") + what_ + ": " + detail;
    return false;
  }

 private:
  std::string_view in_;
  const char* what_;
  std::string& error_;
};

// Opens the outermost SEQUENCE of `der`, which must fill it exactly.
bool OpenTop(std::string_view der, const char* what, std::string& error, std::string_view& inner) {
  Der top(der, what, error);
  return top.Read(tag::kSequence, "outer structure", inner) && top.Finish();
}

std::string OidText(std::string_view oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (unsigned char c : oid) {
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) continue;
    if (first) {
      uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

// Object identifiers, as DER content bytes.
constexpr std::string_view kOidRsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
constexpr std::string_view kOidEcPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
constexpr std::string_view kOidEd25519("\x2B\x65\x70", 3);
constexpr std::string_view kOidDsa("\x2A\x86\x48\xCE\x38\x04\x01", 7);

// Names for algorithm and curve identifiers that users meet but we cannot use.
std::string OidName(std::string_view oid) {
  struct Known {
    std::string_view oid;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {std::string_view("\x2B\x65\x71", 3), "Ed448"},
      {std::string_view("\x2B\x65\x6E", 3), "X25519"},
      {std::string_view("\x2B\x65\x6F", 3), "X448"},
      {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A", 9), "RSASSA-PSS"},
      {std::string_view("\x2B\x81\x04\x00\x0A", 5), "secp256k1"},
      {std::string_view("\x2B\x81\x04\x00\x21", 5), "P-224"},
      {std::string_view("\x2B\x24\x03\x03\x02\x08\x01\x01\x07", 9), "brainpoolP256r1"},
  };
  std::string text = OidText(oid);
  for (const Known& k : kKnown) {
    if (k.oid == oid) return text + " (" + k.name + ")";
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The key kinds we can sign with, in a form independent of the container.

struct Curve {
  const char* sshName;  // curve name in OpenSSH blobs
  const char* keyType;  // key type name
  std::string_view oid;
  int nid;
  size_t fieldBytes;
  ssh_keytypes_e libsshType;
};
const Curve kCurves[] = {
    {"nistp256", "ecdsa-sha2-nistp256", std::string_view("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8),
     NID_X9_62_prime256v1, 32, SSH_KEYTYPE_ECDSA_P256},
    {"nistp384", "ecdsa-sha2-nistp384", std::string_view("\x2B\x81\x04\x00\x22", 5), NID_secp384r1,
     48, SSH_KEYTYPE_ECDSA_P384},
    {"nistp521", "ecdsa-sha2-nistp521", std::string_view("\x2B\x81\x04\x00\x23", 5), NID_secp521r1,
     66, SSH_KEYTYPE_ECDSA_P521},
};

const Curve* CurveByOid(std::string_view oid) {
  for (const Curve& c : kCurves) {
    if (c.oid == oid) return &c;
  }
  return nullptr;
}

enum class Kind { Rsa, Ecdsa, Ed25519 };

// Views into the decoded key bytes; integers are magnitudes without leading zeros.
struct KeyParts {
  Kind kind = Kind::Rsa;
  std::string_view n, e, d, iqmp, p, q;  // RSA; ECDSA uses d
  const Curve* curve = nullptr;
  std::string point;      // ECDSA public point, uncompressed; filled in when the file lacks it
  std::string_view seed;  // Ed25519
  unsigned char edPub[32] = {};
};

Status CheckRsa(const KeyParts& k) {
  if (k.n.empty() || k.e.empty() || k.d.empty() || k.p.empty() || k.q.empty()) {
    return Fail(kMismatch);
  }
  BnCtx ctx(BN_CTX_new());
  Bn n = ToBn(k.n), p = ToBn(k.p), q = ToBn(k.q), product(BN_new());
  if (!ctx || !n || !p || !q || !product || !BN_mul(product.get(), p.get(), q.get(), ctx.get())) {
    return Fail("ssh: out of memory");
  }
  if (BN_cmp(product.get(), n.get()) != 0) return Fail(kMismatch);
  return {};
}

// Checks the scalar and, when the file carries one, the public point; computes the point
// when it does not.
Status CheckEcdsa(KeyParts& k) {
  EcGroup group(EC_GROUP_new_by_curve_name(k.curve->nid));
  BnCtx ctx(BN_CTX_new());
  Bn d = ToBn(k.d);
  if (!group || !ctx || !d) return Fail("ssh: out of memory");
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return Fail(kScalarRange);
  }
  EcPoint computed(EC_POINT_new(group.get()));
  if (!computed ||
      !EC_POINT_mul(group.get(), computed.get(), d.get(), nullptr, nullptr, ctx.get())) {
    return Fail("ssh: out of memory");
  }
  if (k.point.empty()) {
    unsigned char buf[1 + 2 * 66];
    size_t len = EC_POINT_point2oct(group.get(), computed.get(), POINT_CONVERSION_UNCOMPRESSED, buf,
                                    sizeof buf, ctx.get());
    if (len == 0) return Fail("ssh: out of memory");
    k.point.assign(reinterpret_cast<const char*>(buf), len);
    return {};
  }
  EcPoint given(EC_POINT_new(group.get()));
  if (!given) return Fail("ssh: out of memory");
  // SSH carries the uncompressed form only (RFC 5656 section 3.1).
  if (k.point.size() != 1 + 2 * k.curve->fieldBytes || k.point[0] != '\x04' ||
      !EC_POINT_oct2point(group.get(), given.get(),
                          reinterpret_cast<const unsigned char*>(k.point.data()), k.point.size(),
                          ctx.get()) ||
      EC_POINT_is_on_curve(group.get(), given.get(), ctx.get()) != 1) {
    return Fail(kBadPoint);
  }
  if (EC_POINT_cmp(group.get(), given.get(), computed.get(), ctx.get()) != 0) {
    return Fail(kMismatch);
  }
  return {};
}

// Derives the public key from the 32-byte seed.
Status DeriveEd25519(KeyParts& k) {
  EvpPkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(k.seed.data()),
                                           k.seed.size()));
  size_t len = sizeof k.edPub;
  if (!key || !EVP_PKEY_get_raw_public_key(key.get(), k.edPub, &len) || len != sizeof k.edPub) {
    return Fail("ssh: cannot derive the Ed25519 public key");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// SSH wire encoding (RFC 4251 section 5).

class Wire {
 public:
  explicit Wire(std::string_view in) : in_(in) {}
  bool AtEnd() const { return in_.empty(); }
  std::string_view Rest() const { return in_; }
  bool U32(uint32_t& v) {
    if (in_.size() < 4) return false;
    v = (uint32_t{static_cast<uint8_t>(in_[0])} << 24) |
        (uint32_t{static_cast<uint8_t>(in_[1])} << 16) |
        (uint32_t{static_cast<uint8_t>(in_[2])} << 8) | static_cast<uint8_t>(in_[3]);
    in_.remove_prefix(4);
    return true;
  }
  bool Str(std::string_view& s) {
    uint32_t len;
    if (!U32(len) || in_.size() < len) return false;
    s = in_.substr(0, len);
    in_.remove_prefix(len);
    return true;
  }
  // A non-negative mpint, as its magnitude.
  bool Mpint(std::string_view& magnitude) {
    std::string_view s;
    if (!Str(s) || (!s.empty() && (s[0] & 0x80))) return false;
    magnitude = StripLeadingZeros(s);
    return true;
  }

 private:
  std::string_view in_;
};

void PutU32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out.append(b, 4);
}
void PutStr(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}
void PutMpint(std::string& out, std::string_view magnitude) {
  bool pad = !magnitude.empty() && (magnitude[0] & 0x80);
  PutU32(out, static_cast<uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(magnitude);
}

const char* KeyTypeName(const KeyParts& k) {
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

ssh_keytypes_e LibsshType(const KeyParts& k) {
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

int RefusePassphrase(const char*, char*, size_t, int, int, void*) {
  return -1;
}

// Writes the key as an unencrypted single-key OpenSSH file and lets libssh import it.
Expected<SshKey> ToLibssh(const KeyParts& k) {
  const std::string_view type = KeyTypeName(k);
  std::string_view edPub(reinterpret_cast<const char*>(k.edPub), sizeof k.edPub);

  std::string pub;
  pub.reserve(64 + k.n.size() + k.point.size());
  PutStr(pub, type);
  switch (k.kind) {
    case Kind::Rsa:
      PutMpint(pub, k.e);
      PutMpint(pub, k.n);
      break;
    case Kind::Ecdsa:
      PutStr(pub, k.curve->sshName);
      PutStr(pub, k.point);
      break;
    case Kind::Ed25519:
      PutStr(pub, edPub);
      break;
  }

  Secret priv;
  priv.s.reserve(96 + pub.size() + k.d.size() + k.iqmp.size() + k.p.size() + k.q.size() +
                 k.seed.size() + edPub.size());
  PutU32(priv.s, 0x766f726e);  // the two check words only need to agree
  PutU32(priv.s, 0x766f726e);
  PutStr(priv.s, type);
  switch (k.kind) {
    case Kind::Rsa:
      PutMpint(priv.s, k.n);
      PutMpint(priv.s, k.e);
      PutMpint(priv.s, k.d);
      PutMpint(priv.s, k.iqmp);
      PutMpint(priv.s, k.p);
      PutMpint(priv.s, k.q);
      break;
    case Kind::Ecdsa:
      PutStr(priv.s, k.curve->sshName);
      PutStr(priv.s, k.point);
      PutMpint(priv.s, k.d);
      break;
    case Kind::Ed25519:
      PutStr(priv.s, edPub);
      PutU32(priv.s, 64);
      priv.s.append(k.seed);
      priv.s.append(edPub);
      break;
  }
  PutStr(priv.s, "");  // comment
  for (char pad = 1; priv.s.size() % 8 != 0; pad++) priv.s.push_back(pad);

  Secret blob;
  blob.s.reserve(64 + pub.size() + priv.s.size());
  blob.s.append("openssh-key-v1", 15);  // with its terminating NUL
  PutStr(blob.s, "none");
  PutStr(blob.s, "none");
  PutStr(blob.s, "");
  PutU32(blob.s, 1);
  PutStr(blob.s, pub);
  PutStr(blob.s, priv.s);

  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view kEnd = "\n-----END OPENSSH PRIVATE KEY-----\n";
  Secret text;
  text.s.reserve(kBegin.size() + kEnd.size() + (blob.s.size() + 2) / 3 * 4 * 71 / 70 + 16);
  text.s.append(kBegin);
  Base64Encode(blob.s, text.s, 70);
  text.s.append(kEnd);

  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.s.c_str(), nullptr, RefusePassphrase, nullptr, &raw);
  SshKey key(raw);
  if (rc != SSH_OK || !key || ssh_key_is_private(key.get()) != 1 ||
      ssh_key_type(key.get()) != LibsshType(k)) {
    return Fail(std::string("ssh: cannot load the ") + std::string(type) + " key");
  }
  return key;
}

// ---------------------------------------------------------------------------------------------
// Decoders by PEM label.

constexpr const char* kPkcs8Hint = "the data is a PKCS #8 key, whose PEM label is \"PRIVATE KEY\"";

Expected<SshKey> ParsePkcs1(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!OpenTop(der, "RSA private key", error, body)) return Fail(error);
  Der d(body, "RSA private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == tag::kSequence) {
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

// SEC 1 ECPrivateKey; `outerCurve` is the curve named by a PKCS #8 wrapper, if any.
Expected<SshKey> ParseSec1(std::string_view der, std::string_view outerCurve) {
  std::string error;
  std::string_view body;
  if (!OpenTop(der, "EC private key", error, body)) return Fail(error);
  Der d(body, "EC private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == tag::kSequence) {
    return Fail(std::string("x509: failed to parse EC private key: ") + kPkcs8Hint);
  }
  if (version != 1) {
    return Fail("x509: unknown EC private key version " + std::to_string(version));
  }
  std::string_view scalar;
  if (!d.Read(tag::kOctetString, "private key", scalar)) return Fail(error);
  std::string_view curveOid = outerCurve;
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.PeekTag() == tag::kContext0) {
    std::string_view params;
    if (!d.Read(tag::kContext0, "parameters", params)) return Fail(error);
    Der p(params, "EC private key", error);
    if (p.PeekTag() != tag::kOid) {
      return Fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view inner;
    if (!p.Read(tag::kOid, "named curve", inner) || !p.Finish()) return Fail(error);
    if (!outerCurve.empty() && inner != outerCurve) {
      return Fail("x509: EC private key names two different curves");
    }
    curveOid = inner;
  }
  if (d.PeekTag() == tag::kContext1) {
    std::string_view wrapped;
    if (!d.Read(tag::kContext1, "public key", wrapped)) return Fail(error);
    Der p(wrapped, "EC private key", error);
    if (!p.Read(tag::kBitString, "public key", publicBits) || !p.Finish()) return Fail(error);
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

// A DSA key cannot sign here (libssh is built without DSA), but its size is still told first.
Error DsaRefusal(std::string_view prime) {
  int bits = BitLength(prime);
  if (bits != 1024) return Fail("ssh: unsupported DSA key size " + std::to_string(bits));
  return Fail(kDsaUnsupported);
}

Expected<SshKey> ParseDsa(std::string_view der) {
  std::string error;
  std::string_view body;
  if (!OpenTop(der, "DSA private key", error, body)) return Fail(error);
  Der d(body, "DSA private key", error);
  int version;
  std::string_view p, q, g, y, x;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == tag::kSequence) {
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
  if (!OpenTop(der, "PKCS #8 private key", error, body)) return Fail(error);
  Der d(body, "PKCS #8 private key", error);
  int version;
  if (!d.ReadSmall("version", version)) return Fail(error);
  if (d.PeekTag() == tag::kInteger) {
    return Fail(
        "x509: failed to parse PKCS #8 private key: the data is a PKCS #1 RSA key, whose PEM "
        "label is \"RSA PRIVATE KEY\"");
  }
  if (d.PeekTag() == tag::kOctetString) {
    return Fail(
        "x509: failed to parse PKCS #8 private key: the data is a SEC 1 EC key, whose PEM "
        "label is \"EC PRIVATE KEY\"");
  }
  if (version != 0 && version != 1) {
    return Fail("x509: unsupported PKCS #8 version " + std::to_string(version));
  }
  std::string_view algorithm, privateKey;
  if (!d.Read(tag::kSequence, "algorithm", algorithm) ||
      !d.Read(tag::kOctetString, "private key", privateKey)) {
    return Fail(error);
  }
  if (d.PeekTag() == tag::kContext0) {
    std::string_view attributes;
    if (!d.Read(tag::kContext0, "attributes", attributes)) return Fail(error);
  }
  std::string_view publicBits;
  bool hasPublic = false;
  if (d.PeekTag() == tag::kImplicit1) {
    if (!d.Read(tag::kImplicit1, "public key", publicBits)) return Fail(error);
    if (publicBits.empty() || publicBits[0] != '\0') {
      d.StructureError("public key: bit string not byte-aligned");
      return Fail(error);
    }
    publicBits.remove_prefix(1);
    hasPublic = true;
  }
  if (!d.Finish()) return Fail(error);

  Der a(algorithm, "PKCS #8 private key", error);
  std::string_view oid;
  if (!a.Read(tag::kOid, "algorithm", oid)) return Fail(error);

  if (oid == kOidRsa) {
    std::string_view null;
    if (a.PeekTag() == tag::kNull && !a.Read(tag::kNull, "RSA parameters", null)) {
      return Fail(error);
    }
    if (!a.Finish()) return Fail(error);
    return ParsePkcs1(privateKey);
  }
  if (oid == kOidEcPublicKey) {
    if (a.PeekTag() != tag::kOid) {
      return Fail("x509: unsupported elliptic curve: the key has explicit curve parameters");
    }
    std::string_view curve;
    if (!a.Read(tag::kOid, "named curve", curve) || !a.Finish()) return Fail(error);
    return ParseSec1(privateKey, curve);
  }
  if (oid == kOidEd25519) {
    // RFC 8410: no parameters; the private key is an OCTET STRING holding the 32-byte seed.
    if (!a.Finish()) return Fail(error);
    Der s(privateKey, "Ed25519 private key", error);
    KeyParts k;
    k.kind = Kind::Ed25519;
    if (!s.Read(tag::kOctetString, "seed", k.seed) || !s.Finish()) return Fail(error);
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
    if (!a.Read(tag::kSequence, "DSA parameters", params) || !a.Finish()) return Fail(error);
    Der pq(params, "DSA parameters", error);
    if (!pq.ReadUnsigned("p", p) || !pq.ReadUnsigned("q", q) || !pq.ReadUnsigned("g", g) ||
        !pq.Finish()) {
      return Fail(error);
    }
    return DsaRefusal(p);
  }
  return Fail("x509: unsupported private key algorithm " + OidName(oid) + " in PKCS #8 key");
}

// openssh-key-v1 (OpenSSH's PROTOCOL.key).
Expected<SshKey> ParseOpenssh(std::string_view blob) {
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (blob.substr(0, kMagic.size()) != kMagic) return Fail(kBadFormat);
  Wire w(blob.substr(kMagic.size()));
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
  Wire r(privBlock);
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
  Wire pw(pubBlob);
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

}  // namespace

Expected<SshKey> ParsePrivateKey(std::string_view bytes) {
  std::optional<PemBlock> block = FindPemBlock(bytes);
  if (!block) return Fail(kNoKey);
  Secret der;
  der.s = std::move(block->der);
  if (block->encrypted) return Fail(kPassphrase);
  const std::string_view label = block->label;
  if (label == "RSA PRIVATE KEY") return ParsePkcs1(der.s);
  if (label == "PRIVATE KEY") return ParsePkcs8(der.s);
  if (label == "EC PRIVATE KEY") return ParseSec1(der.s, {});
  if (label == "DSA PRIVATE KEY") return ParseDsa(der.s);
  if (label == "OPENSSH PRIVATE KEY") return ParseOpenssh(der.s);
  return Fail("ssh: unsupported key type " + Quote(label));
}

}  // namespace common
