#include "core/key_failure_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/keys.hpp"
#include "key_test_files.hpp"

// Every refusal of the key reader, from the file to the text the user sees.

namespace {

using namespace key_test_files;
using common::parsePrivateKey;

struct RefuseCase {
  const char* file;
  const char* text;
};

TEST(keyFailureText, RefusesFilesWithTheUsersText) {
  const RefuseCase cases[] = {
      {"empty", "ssh: no key found"},
      {"garbage", "ssh: no key found"},
      {"ed25519_openssh_encrypted", "ssh: this private key is passphrase protected"},
      {"rsa_pkcs1_encrypted", "ssh: this private key is passphrase protected"},
      {"ecdsa256_sec1_encrypted", "ssh: this private key is passphrase protected"},
      {"rsa_pkcs8_encrypted", "ssh: unsupported key type \"ENCRYPTED PRIVATE KEY\""},
      {"certificate", "ssh: unsupported key type \"CERTIFICATE\""},
      {"certificate_then_key", "ssh: unsupported key type \"CERTIFICATE\""},
      {"rsa_public", "ssh: unsupported key type \"PUBLIC KEY\""},
      {"dsa_openssh", "ssh: unhandled key type"},
      {"dsa1024_pem", "ssh: DSA keys are not supported"},
      {"dsa1024_pkcs8", "ssh: DSA keys are not supported"},
      {"dsa2048_pem", "ssh: unsupported DSA key size 2048"},
      {"ed448_pkcs8", "x509: unsupported private key algorithm 1.3.101.113 (Ed448) in PKCS #8 key"},
      {"x25519_pkcs8",
       "x509: unsupported private key algorithm 1.3.101.110 (X25519) in PKCS #8 key"},
      {"ecdsa_secp256k1_sec1", "x509: unsupported elliptic curve 1.3.132.0.10 (secp256k1)"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto key = parsePrivateKey(ReadKeyFile(c.file));
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(vorn::keyFailureText(key.error()), c.text);
  }
}

// ---------------------------------------------------------------------------------------------
// PEM framing

struct TextCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: accepted
};

TEST(keyFailureText, FindsTheFirstPemBlock) {
  const std::string ed = ReadKeyFile("ed25519_openssh");
  const std::string rsa = ReadKeyFile("rsa_pkcs1");
  std::string crlf;
  for (char c : ed) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string badBase64 = ed;
  badBase64.insert(badBase64.find('\n') + 1, "!!!!");
  std::string wrongEnd = ed;
  wrongEnd.replace(wrongEnd.find("-----END OPENSSH"), 16, "-----END OPENSSX");
  std::string noEnd = ed.substr(0, ed.find("-----END"));
  std::string withComment = rsa;
  withComment.insert(withComment.find('\n') + 1, "Comment: made for a test\n\n");

  const TextCase cases[] = {
      {"text before and after", "Bag Attributes\n  localKeyID: 01\n" + ed + "trailing words\n",
       nullptr},
      {"CRLF line ends", crlf, nullptr},
      {"blanks after the END line", ed.substr(0, ed.size() - 1) + " \t\n", nullptr},
      {"no line end after END", ed.substr(0, ed.size() - 1), nullptr},
      {"header that is not Proc-Type", withComment, nullptr},
      {"second block when the first has bad base64", badBase64 + rsa, nullptr},
      {"BEGIN not at the start of a line", "x" + ed, "ssh: no key found"},
      {"END names another label", wrongEnd, "ssh: no key found"},
      {"no END line", noEnd, "ssh: no key found"},
      {"only a BEGIN line", "-----BEGIN RSA PRIVATE KEY-----\n", "ssh: no key found"},
      {"text after END on its line", ed.substr(0, ed.size() - 1) + "x\n", "ssh: no key found"},
      {"certificate first", ReadKeyFile("certificate") + ed,
       "ssh: unsupported key type \"CERTIFICATE\""},
      {"Proc-Type decides before the label",
       Pem("CERTIFICATE", "x", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"),
       "ssh: this private key is passphrase protected"},
      {"label quoted with escapes", Pem("A \"B\"\\C", "x"),
       "ssh: unsupported key type \"A \\\"B\\\"\\\\C\""},
      {"empty label", Pem("", "x"), "ssh: unsupported key type \"\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePrivateKey(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(key.ok()) << vorn::keyFailureText(key.error());
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(vorn::keyFailureText(key.error()), c.error);
    }
  }
}

struct OpensshCase {
  const char* name;
  const char* file;
  std::function<void(OpensshKey&)> edit;
  const char* error;  // nullptr: accepted
};

TEST(keyFailureText, OpensshFormatDefects) {
  const OpensshCase cases[] = {
      {"unchanged ed25519", "ed25519_openssh", [](OpensshKey&) {}, nullptr},
      {"unchanged ecdsa", "ecdsa256_openssh", [](OpensshKey&) {}, nullptr},
      {"unchanged rsa", "rsa_openssh", [](OpensshKey&) {}, nullptr},
      {"rebuilt padding and comment", "ed25519_openssh",
       [](OpensshKey& k) { k.comment = "a longer comment than before"; }, nullptr},
      {"bad magic", "ed25519_openssh", [](OpensshKey& k) { k.magic = "openssh-key-v2"; },
       "ssh: invalid openssh private key format"},
      {"encrypted with a cipher", "ed25519_openssh", [](OpensshKey& k) { k.cipher = "aes256-ctr"; },
       "ssh: this private key is passphrase protected"},
      {"key derivation named", "ed25519_openssh", [](OpensshKey& k) { k.kdf = "bcrypt"; },
       "ssh: this private key is passphrase protected"},
      {"kdf options without kdf", "ed25519_openssh", [](OpensshKey& k) { k.kdfOptions = "xx"; },
       "ssh: invalid openssh private key"},
      {"two keys", "ed25519_openssh",
       [](OpensshKey& k) {
         k.count = 2;
         k.extraKey = k.pub;
       },
       "ssh: multi-key files are not supported"},
      {"no key", "ed25519_openssh", [](OpensshKey& k) { k.count = 0; },
       "ssh: invalid openssh private key"},
      {"trailing bytes after the private block", "ed25519_openssh",
       [](OpensshKey& k) { k.trailing = "x"; }, "ssh: invalid openssh private key"},
      {"file cut short", "ed25519_openssh", [](OpensshKey& k) { k.cut = 1; },
       "ssh: invalid openssh private key"},
      {"check words differ", "ed25519_openssh", [](OpensshKey& k) { k.check2 = k.check1 + 1; },
       "ssh: malformed OpenSSH key"},
      {"private block not a multiple of 8", "ed25519_openssh",
       [](OpensshKey& k) {
         k.derivePad = false;
         k.pad = "\x01";
       },
       "ssh: malformed OpenSSH key"},
      {"padding not counting up", "ed25519_openssh", [](OpensshKey& k) { k.bumpPad = true; },
       "ssh: padding not as expected"},
      {"unknown key type", "ed25519_openssh", [](OpensshKey& k) { k.type = "ssh-foo"; },
       "ssh: unhandled key type"},
      {"security key type", "ed25519_openssh",
       [](OpensshKey& k) { k.type = "sk-ssh-ed25519@openssh.com"; }, "ssh: unhandled key type"},
      {"ed25519 private half too short", "ed25519_openssh",
       [](OpensshKey& k) { k.fields[1].pop_back(); }, "ssh: private key unexpected length"},
      {"ed25519 public copies disagree", "ed25519_openssh",
       [](OpensshKey& k) { k.fields[0][5] ^= 1; }, "ssh: public key does not match private key"},
      {"ed25519 seed of another key", "ed25519_openssh", [](OpensshKey& k) { k.fields[1][0] ^= 1; },
       "ssh: public key does not match private key"},
      {"ed25519 field missing", "ed25519_openssh", [](OpensshKey& k) { k.fields.pop_back(); },
       "ssh: malformed OpenSSH key"},
      {"outer public key differs", "ed25519_openssh",
       [](OpensshKey& k) {
         k.derivePub = false;
         k.pub[k.pub.size() - 1] ^= 1;
       },
       "ssh: public key does not match private key"},
      {"outer public key of another type", "ecdsa256_openssh",
       [](OpensshKey& k) {
         k.derivePub = false;
         k.pub = OpensshKey::Load("ed25519_openssh").pub;
       },
       "ssh: public key does not match private key"},
      {"ecdsa curve name unknown", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[0] = "nistp999"; }, "ssh: unhandled elliptic curve: nistp999"},
      {"ecdsa curve name of another type", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[0] = "nistp384"; }, "ssh: unhandled elliptic curve: nistp384"},
      {"ecdsa type unknown", "ecdsa256_openssh",
       [](OpensshKey& k) { k.type = "ecdsa-sha2-nistp999"; }, "ssh: unhandled key type"},
      {"ecdsa point off the curve", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[1].back() ^= 1; }, "ssh: failed to unmarshal public key"},
      {"ecdsa point compressed", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[1] = std::string(1, '\x02') + k.fields[1].substr(1, 32); },
       "ssh: failed to unmarshal public key"},
      {"ecdsa scalar zero", "ecdsa256_openssh", [](OpensshKey& k) { k.fields[2] = ""; },
       "ssh: scalar is out of range"},
      {"ecdsa scalar equal to the order", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[2] = mpint(Hex(kP256Order)); }, "ssh: scalar is out of range"},
      {"ecdsa scalar of another key", "ecdsa256_openssh",
       [](OpensshKey& k) { k.fields[2] = mpint(PlusOne(k.fields[2])); },
       "ssh: public key does not match private key"},
      {"rsa primes do not give the modulus", "rsa_openssh",
       [](OpensshKey& k) { k.fields[5] = mpint(PlusOne(PlusOne(k.fields[5]))); },
       "ssh: public key does not match private key"},
      {"rsa field cut short", "rsa_openssh", [](OpensshKey& k) { k.fields.resize(4); },
       "ssh: malformed OpenSSH key"},
      {"rsa negative modulus", "rsa_openssh",
       [](OpensshKey& k) { k.fields[0] = k.fields[0].substr(1); }, "ssh: malformed OpenSSH key"},
  };
  for (const OpensshCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpensshKey k = OpensshKey::Load(c.file);
    c.edit(k);
    auto key = parsePrivateKey(k.Text());
    if (c.error == nullptr) {
      EXPECT_TRUE(key.ok()) << vorn::keyFailureText(key.error());
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(vorn::keyFailureText(key.error()), c.error);
    }
  }
}

struct DerCase {
  const char* name;
  std::string label;
  std::string der;
  const char* error;  // nullptr: accepted
};

TEST(keyFailureText, DerDefects) {
  const std::string zero = Int(std::string(1, '\0'));
  const std::string one = Int(std::string(1, '\x01'));
  const std::string pkcs1 = Pkcs1();
  const std::string rsaPkcs8 = PemBody(ReadKeyFile("rsa_pkcs8"));
  const std::string sec1 = Sec1();
  // A valid point that belongs to another key: the P-256 generator.
  const std::string otherPoint =
      Hex("046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
          "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
  const DerCase cases[] = {
      {"PKCS #1 built from parts", "RSA PRIVATE KEY", pkcs1, nullptr},
      {"SEC 1 built from parts", "EC PRIVATE KEY", sec1, nullptr},
      {"SEC 1 without public key", "EC PRIVATE KEY", Sec1(true, false), nullptr},
      {"PKCS #8 Ed25519 v2 with its public key", "PRIVATE KEY",
       Pkcs8Ed25519(one, Ed25519Seed(), Ed25519Public()), nullptr},
      {"PKCS #8 RSA without NULL parameters", "PRIVATE KEY",
       Seq({zero, Seq({Oid("2A864886F70D010101")}), Oct(pkcs1)}), nullptr},

      {"not a SEQUENCE", "RSA PRIVATE KEY", "\x01\x02\x03",
       "asn1: structure error: RSA private key: outer structure: expected SEQUENCE"},
      {"empty", "RSA PRIVATE KEY", "", "asn1: syntax error: RSA private key: data truncated"},
      {"cut short", "RSA PRIVATE KEY", pkcs1.substr(0, pkcs1.size() - 1),
       "asn1: syntax error: RSA private key: data truncated"},
      {"trailing data", "RSA PRIVATE KEY", pkcs1 + std::string(1, '\0'),
       "asn1: syntax error: RSA private key: trailing data"},
      {"indefinite length", "RSA PRIVATE KEY", std::string("\x30\x80\x00\x00", 4),
       "asn1: syntax error: RSA private key: indefinite length"},
      {"length not minimal", "RSA PRIVATE KEY", std::string("\x30\x81\x03", 3) + zero,
       "asn1: syntax error: RSA private key: length not minimally encoded"},
      {"integer not minimal", "RSA PRIVATE KEY", Seq({Tlv(0x02, std::string("\x00\x01", 2))}),
       "asn1: structure error: RSA private key: version: integer not minimally-encoded"},
      {"modulus of the wrong type", "RSA PRIVATE KEY", Seq({zero, Oct("x")}),
       "asn1: structure error: RSA private key: modulus: expected INTEGER, found OCTET STRING"},
      {"negative modulus", "RSA PRIVATE KEY",
       Seq({zero, Tlv(0x02, "\x80\x01"), one, one, one, one, one, one, one}),
       "x509: RSA private key: negative modulus"},
      {"multi-prime version", "RSA PRIVATE KEY", Pkcs1(nullptr, one),
       "x509: unsupported RSA private key version 1"},
      {"primes do not give the modulus", "RSA PRIVATE KEY",
       Pkcs1([](std::vector<std::string>& f) { f[5] = PlusOne(PlusOne(f[5])); }),
       "ssh: public key does not match private key"},
      {"PKCS #8 under the PKCS #1 label", "RSA PRIVATE KEY", rsaPkcs8,
       "x509: failed to parse RSA private key: the data is a PKCS #8 key, whose PEM label is "
       "\"PRIVATE KEY\""},
      {"PKCS #8 under the SEC 1 label", "EC PRIVATE KEY", rsaPkcs8,
       "x509: failed to parse EC private key: the data is a PKCS #8 key, whose PEM label is "
       "\"PRIVATE KEY\""},
      {"PKCS #1 under the PKCS #8 label", "PRIVATE KEY", pkcs1,
       "x509: failed to parse PKCS #8 private key: the data is a PKCS #1 RSA key, whose PEM "
       "label is \"RSA PRIVATE KEY\""},
      {"SEC 1 under the PKCS #8 label", "PRIVATE KEY", sec1,
       "x509: failed to parse PKCS #8 private key: the data is a SEC 1 EC key, whose PEM label "
       "is \"EC PRIVATE KEY\""},
      {"SEC 1 version", "EC PRIVATE KEY", Sec1(true, true, "", "", Int(std::string(1, '\x02'))),
       "x509: unknown EC private key version 2"},
      {"SEC 1 without a curve", "EC PRIVATE KEY", Sec1(false),
       "x509: EC private key does not name its curve"},
      {"SEC 1 with explicit curve parameters", "EC PRIVATE KEY",
       Seq({one, Oct(std::string(32, '\x01')), Tlv(0xA0, Seq({one}))}),
       "x509: unsupported elliptic curve: the key has explicit curve parameters"},
      {"SEC 1 scalar too long", "EC PRIVATE KEY", Sec1(true, true, std::string(33, '\x01')),
       "x509: invalid EC private key length"},
      {"SEC 1 scalar zero", "EC PRIVATE KEY", Sec1(true, true, std::string(32, '\0')),
       "ssh: scalar is out of range"},
      {"SEC 1 public key of another key", "EC PRIVATE KEY", Sec1(true, true, "", otherPoint),
       "ssh: public key does not match private key"},
      {"SEC 1 public key not a point", "EC PRIVATE KEY", Sec1(true, true, "", "\x04xyz"),
       "ssh: failed to unmarshal public key"},
      {"PKCS #8 version", "PRIVATE KEY", Pkcs8Ed25519(Int(std::string(1, '\x02')), Ed25519Seed()),
       "x509: unsupported PKCS #8 version 2"},
      {"PKCS #8 Ed25519 seed length", "PRIVATE KEY", Pkcs8Ed25519(zero, std::string(31, 'x')),
       "x509: invalid Ed25519 private key length 31"},
      {"PKCS #8 Ed25519 public key of another key", "PRIVATE KEY",
       Pkcs8Ed25519(one, Ed25519Seed(), std::string(32, 'x')),
       "ssh: public key does not match private key"},
      {"PKCS #8 EC naming two curves", "PRIVATE KEY",
       Seq({zero, Seq({Oid(kEcPublicKey), Oid(kP384)}), Oct(sec1)}),
       "x509: EC private key names two different curves"},
      {"PKCS #8 EC with explicit curve parameters", "PRIVATE KEY",
       Seq({zero, Seq({Oid(kEcPublicKey), Seq({one})}), Oct(sec1)}),
       "x509: unsupported elliptic curve: the key has explicit curve parameters"},
      {"DSA truncated", "DSA PRIVATE KEY", Seq({zero, one, one}),
       "asn1: syntax error: DSA private key: data truncated"},
  };
  for (const DerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePrivateKey(Pem(c.label, c.der));
    if (c.error == nullptr) {
      EXPECT_TRUE(key.ok()) << vorn::keyFailureText(key.error());
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(vorn::keyFailureText(key.error()), c.error);
    }
  }
}

TEST(keyFailureText, DefectsNoTestFileReaches) {
  // Refusals the files above never meet (a failed allocation, libssh refusing a checked key),
  // or meet only in one structure, worded from the typed error alone.
  using common::DerField;
  using common::DerStructure;
  using common::KeyFault;
  auto error = [](KeyFault fault, DerStructure structure = DerStructure::rsaPrivateKey,
                  DerField field = DerField::outerStructure) {
    common::KeyError e;
    e.fault = fault;
    e.structure = structure;
    e.field = field;
    return e;
  };
  common::KeyError unnamedTag =
      error(KeyFault::derUnexpectedTag, DerStructure::rsaPrivateKey, DerField::modulus);
  unnamedTag.expectedTag = 0x02;
  unnamedTag.foundTag = 0xA0;
  common::KeyError dsaVersion = error(KeyFault::unsupportedVersion, DerStructure::dsaPrivateKey);
  dsaVersion.number = 1;
  common::KeyError refused = error(KeyFault::libsshRefused);
  refused.name = "ecdsa-sha2-nistp256";
  struct Case {
    common::KeyError error;
    const char* text;
  };
  const Case cases[] = {
      {error(KeyFault::derLengthTooLarge), "asn1: syntax error: RSA private key: length too large"},
      {error(KeyFault::derEmptyInteger, DerStructure::rsaPrivateKey, DerField::modulus),
       "asn1: structure error: RSA private key: modulus: empty integer"},
      {error(KeyFault::derValueTooLarge, DerStructure::ecPrivateKey, DerField::version),
       "asn1: structure error: EC private key: version: value too large"},
      {error(KeyFault::derBitStringNotAligned, DerStructure::pkcs8PrivateKey, DerField::publicKey),
       "asn1: structure error: PKCS #8 private key: public key: bit string not byte-aligned"},
      {error(KeyFault::derIntegerNotMinimal, DerStructure::dsaParameters, DerField::q),
       "asn1: structure error: DSA parameters: q: integer not minimally-encoded"},
      {error(KeyFault::derNegativeInteger, DerStructure::pkcs8PrivateKey, DerField::version),
       "x509: PKCS #8 private key: negative version"},
      {unnamedTag, "asn1: structure error: RSA private key: modulus: expected INTEGER"},
      {dsaVersion, "x509: unsupported DSA private key version 1"},
      {error(KeyFault::pkcs8UnderOtherLabel, DerStructure::dsaPrivateKey),
       "x509: failed to parse DSA private key: the data is a PKCS #8 key, whose PEM label is "
       "\"PRIVATE KEY\""},
      {error(KeyFault::outOfMemory), "ssh: out of memory"},
      {error(KeyFault::ed25519DeriveFailed), "ssh: cannot derive the Ed25519 public key"},
      {refused, "ssh: cannot load the ecdsa-sha2-nistp256 key"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn::keyFailureText(c.error), c.text);
}

}  // namespace
