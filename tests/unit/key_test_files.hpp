/*
 * Loads key files from the test data directory and rebuilds them from their parts, so that a test
 * can change one part and leave the rest valid. The OpenSSH path loads a real key into a struct,
 * lets the test edit it and serialises it again. The DER path nests small encoders that each
 * return a complete element, fed with numbers taken from those same OpenSSH keys. Both paths end
 * in PEM text for the parser. No state is shared, and each call reads its file afresh.
 */
#pragma once
// Private key files for the key tests: the files under unit/data/keys, and keys rebuilt from
// their parts, as PEM, OpenSSH and DER, with the edits that make the defects the reader must
// refuse. Base64 goes through OpenSSL, independent of the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace key_test_files {

inline std::string ReadKeyFile(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/keys/" + name, std::ios::binary);
  // A missing file fails the test but does not stop it; the caller carries on with an empty
  // string.
  EXPECT_TRUE(in.good()) << "missing test data file " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string B64Encode(std::string_view data) {
  // Four characters per three bytes, rounded up: 32 bytes give 4 * 11 = 44. EVP_EncodeBlock also
  // writes a terminating NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n);
  return out;
}
inline std::string B64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three. "AQ=="
  // returns 3, and taking off the two '=' leaves the one real byte.
  size_t padding = 0;
  while (!clean.empty() && clean[clean.size() - 1 - padding] == '=') padding++;
  out.resize(n - padding);
  return out;
}

// `headers` goes in verbatim after the BEGIN line, so it must bring its own newlines and the blank
// line that ends PEM headers.
inline std::string Pem(const std::string& label, std::string_view der,
                       const std::string& headers = "") {
  std::string b64 = B64Encode(der);
  std::string out = "-----BEGIN " + label + "-----\n" + headers;
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// The DER inside the first PEM block of a test file.
inline std::string PemBody(const std::string& text) {
  // The first "-----" followed by a newline is the end of the BEGIN line; adding 6 steps over the
  // dashes and the newline. The block must have no headers, as everything up to END is decoded as
  // Base64.
  size_t start = text.find("-----\n") + 6;
  size_t end = text.find("-----END");
  return B64Decode(text.substr(start, end - start));
}

inline std::string ExpectedPublicKey(const std::string& file) {
  std::string text = ReadKeyFile(file + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------------
// openssh-key-v1 defects, made by editing real keys.

inline void putU32(std::string& out, uint32_t v) {
  // Big-endian, as the SSH wire format requires: 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
inline void putStr(std::string& out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Consumes `in` from the front. It does not own the bytes, so the string behind it must outlive
// it, and it checks no lengths, so it is for well-formed keys only.
struct Reader {
  std::string_view in;
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<uint8_t>(in[i]);
    in.remove_prefix(4);
    return v;
  }
  std::string str() {
    uint32_t n = u32();
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
};

struct OpensshKey {
  // The explicit length keeps the NUL that belongs to the magic: 14 characters plus one.
  std::string magic = std::string("openssh-key-v1\0", 15);
  std::string cipher = "none", kdf = "none", kdfOptions;
  uint32_t count = 1;
  std::string pub;
  // While this is set, an edit to the public fields shows in both halves of the file and `pub` is
  // ignored. Clear it to make the halves differ.
  bool derivePub = true;  // rebuild `pub` from the private fields
  uint32_t check1 = 0, check2 = 0;
  std::string type;
  // The order is that of the private block: n e d iqmp p q for RSA; public key, then seed with
  // public key, for Ed25519; curve name, point, scalar for ECDSA.
  std::vector<std::string> fields;  // wire strings (mpints as their bytes)
  std::string comment;
  std::string pad;
  bool derivePad = true;
  bool bumpPad = false;  // make the last padding byte one too high
  size_t cut = 0;        // bytes to drop from the end of the blob
  // Adding this leaves `count` alone; set that separately.
  std::string extraKey;  // a second public key after the first (multi-key files)
  std::string trailing;  // bytes after the private block

  // Works on unencrypted keys only, because the private block is read as plain text. The padding
  // is not kept, since Blob() derives it again.
  static OpensshKey Load(const std::string& file) {
    OpensshKey k;
    std::string blob = PemBody(ReadKeyFile(file));
    Reader r{std::string_view(blob).substr(15)};
    k.cipher = r.str();
    k.kdf = r.str();
    k.kdfOptions = r.str();
    k.count = r.u32();
    k.pub = r.str();
    std::string priv = r.str();
    Reader p{priv};
    k.check1 = p.u32();
    k.check2 = p.u32();
    k.type = p.str();
    size_t n = k.type == "ssh-rsa" ? 6 : k.type == "ssh-ed25519" ? 2 : 3;
    for (size_t i = 0; i < n; i++) k.fields.push_back(p.str());
    k.comment = p.str();
    return k;
  }

  std::string Blob() const {
    std::string pubBlob = pub;
    if (derivePub) {
      pubBlob.clear();
      putStr(pubBlob, type);
      if (type == "ssh-rsa") {
        // The public blob has e before n, the reverse of the private block.
        putStr(pubBlob, fields[1]);
        putStr(pubBlob, fields[0]);
      } else if (type == "ssh-ed25519") {
        putStr(pubBlob, fields[0]);
      } else {
        putStr(pubBlob, fields[0]);
        putStr(pubBlob, fields[1]);
      }
    }
    std::string priv;
    putU32(priv, check1);
    putU32(priv, check2);
    putStr(priv, type);
    for (const std::string& f : fields) putStr(priv, f);
    putStr(priv, comment);
    if (derivePad) {
      // Padding counts 1, 2, 3... up to a multiple of 8: a 133-byte block gets 01 02 03, and an
      // aligned one gets none.
      for (char i = 1; priv.size() % 8 != 0; i++) priv += i;
      if (bumpPad) priv.back()++;
    } else {
      priv += pad;
    }
    std::string out = magic;
    putStr(out, cipher);
    putStr(out, kdf);
    putStr(out, kdfOptions);
    putU32(out, count);
    putStr(out, pubBlob);
    if (!extraKey.empty()) putStr(out, extraKey);
    putStr(out, priv);
    out += trailing;
    // The cut comes last, so it removes bytes of `trailing` first.
    return out.substr(0, out.size() - cut);
  }
  std::string Text() const { return Pem("OPENSSH PRIVATE KEY", Blob()); }
};

inline std::string mpint(std::string magnitude) {
  // A set top bit would make the number negative, so 80 becomes 00 80. The length prefix is left
  // to putStr.
  if (!magnitude.empty() && (magnitude[0] & 0x80)) magnitude.insert(0, 1, '\0');
  return magnitude;
}
inline std::string Hex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  return out;
}
inline const char* kP256Order = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// Adds one to a big-endian magnitude.
inline std::string PlusOne(std::string v) {
  // The carry moves left only while a byte wraps to zero: 01 FF becomes 02 00. The length never
  // changes.
  for (size_t i = v.size(); i-- > 0;) {
    if (++v[i] != 0) break;
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// DER defects, built from the parts of real keys.

inline std::string Tlv(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  // DER demands the shortest length form: 200 is written 81 C8 and 300 is 82 01 2C. Two length
  // bytes limit the content to 65535.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  }
  return out + std::string(content);
}
inline std::string Int(std::string magnitude) {
  // Drops redundant leading zeros but keeps one that holds the sign: 00 00 80 becomes 00 80. Empty
  // input ends up as a single zero byte.
  while (magnitude.size() > 1 && magnitude[0] == '\0' && !(magnitude[1] & 0x80)) {
    magnitude.erase(0, 1);
  }
  if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(0, 1, '\0');
  return Tlv(0x02, magnitude);
}
inline std::string Seq(std::initializer_list<std::string> parts) {
  std::string body;
  for (const std::string& p : parts) body += p;
  return Tlv(0x30, body);
}
inline std::string Oct(std::string_view s) {
  return Tlv(0x04, s);
}
inline std::string Oid(const char* hex) {
  return Tlv(0x06, Hex(hex));
}
// These are the content bytes of the identifiers in hex; Oid() adds tag and length.
inline const char* kP256 = "2A8648CE3D030107";
inline const char* kP384 = "2B81040022";
inline const char* kEcPublicKey = "2A8648CE3D0201";
inline const char* kEd25519 = "2B6570";

// PKCS #1 from the parts of the OpenSSH RSA key; `edit` may change them first.
inline std::string Pkcs1(const std::function<void(std::vector<std::string>&)>& edit = nullptr,
                         const std::string& version = Int(std::string(1, '\0'))) {
  OpensshKey k = OpensshKey::Load("rsa_openssh");
  std::vector<std::string> f = k.fields;  // n e d iqmp p q
  if (edit) edit(f);
  // PKCS #1 puts p and q before the coefficient, hence f[3] last. The OpenSSH format does not
  // store the two CRT exponents, so 1 fills their places.
  return Seq({version, Int(f[0]), Int(f[1]), Int(f[2]), Int(f[4]), Int(f[5]),
              Int(std::string(1, '\x01')), Int(std::string(1, '\x01')), Int(f[3])});
}

// SEC 1 from the parts of the OpenSSH P-256 key.
inline std::string Sec1(bool withCurve = true, bool withPublic = true, std::string scalar = "",
                        std::string point = "", std::string version = Int(std::string(1, '\x01'))) {
  OpensshKey k = OpensshKey::Load("ecdsa256_openssh");
  if (scalar.empty()) {
    scalar = k.fields[2];
    while (scalar.size() > 32 && scalar[0] == '\0') scalar.erase(0, 1);
    // SEC 1 wants a fixed 32 bytes, while an mpint varies: a 33-byte one loses its sign zero, a
    // 31-byte one gains a zero. A scalar passed in by the caller is used unchanged.
    scalar.insert(0, 32 - scalar.size(), '\0');
  }
  if (point.empty()) point = k.fields[1];
  std::string body = version + Oct(scalar);
  if (withCurve) body += Tlv(0xA0, Oid(kP256));
  // The zero byte that opens a BIT STRING says that no bits are unused.
  if (withPublic) body += Tlv(0xA1, Tlv(0x03, std::string(1, '\0') + point));
  return Tlv(0x30, body);
}

inline std::string Ed25519Seed() {
  // The last 32 bytes of an RFC 8410 v1 PKCS #8 Ed25519 key are the seed.
  std::string der = PemBody(ReadKeyFile("ed25519_pkcs8"));
  return der.substr(der.size() - 32);
}
inline std::string Ed25519Public() {
  std::string text = ExpectedPublicKey("ed25519_pkcs8");
  std::string blob = B64Decode(text.substr(text.find(' ') + 1));
  return blob.substr(blob.size() - 32);
}
inline std::string Pkcs8Ed25519(const std::string& version, const std::string& seed,
                                const std::string& publicKey = "") {
  // The seed is wrapped twice: the inner OCTET STRING is the Ed25519 private key, the outer one
  // the PKCS #8 field around it.
  std::string body = version + Seq({Oid(kEd25519)}) + Oct(Oct(seed));
  // Tag 0x81 is implicit and replaces the BIT STRING tag, unlike the explicit 0xA1 in Sec1().
  // `version` is not adjusted to match, so the caller chooses the pairing.
  if (!publicKey.empty()) body += Tlv(0x81, std::string(1, '\0') + publicKey);
  return Tlv(0x30, body);
}

}  // namespace key_test_files
