#include "common/keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using common::parsePrivateKey;
using common::SshKey;

std::string ReadKeyFile(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/keys/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data file " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Base64 through OpenSSL, independent of the code under test.
std::string B64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n);
  return out;
}
std::string B64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  EXPECT_GE(n, 0);
  size_t padding = 0;
  while (!clean.empty() && clean[clean.size() - 1 - padding] == '=') padding++;
  out.resize(n - padding);
  return out;
}

std::string Pem(const std::string& label, std::string_view der, const std::string& headers = "") {
  std::string b64 = B64Encode(der);
  std::string out = "-----BEGIN " + label + "-----\n" + headers;
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// The DER inside the first PEM block of a test file.
std::string PemBody(const std::string& text) {
  size_t start = text.find("-----\n") + 6;
  size_t end = text.find("-----END");
  return B64Decode(text.substr(start, end - start));
}

std::string PublicKeyText(ssh_key key) {
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &b64), SSH_OK);
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + (b64 ? b64 : "");
  ssh_string_free_char(b64);
  return out;
}

std::string ExpectedPublicKey(const std::string& file) {
  std::string text = ReadKeyFile(file + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Proves that `key` signs: public-key authentication against an in-process libssh server over
// a socket pair, where the server verifies the signature. libssh's server drops a request with
// a bad signature without answering, so the client's wait is bounded by `timeoutSeconds`.
struct ServerView {
  ssh_key expected;  // the public key the client must present
  std::atomic<bool> verified{false};
  std::atomic<bool> clientDone{false};
};

bool SignsForServer(ssh_key key, long timeoutSeconds = 20) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  ServerView view;
  view.expected = key;

  std::thread server([&] {
    ssh_bind bind = ssh_bind_new();
    ssh_key hostKey = nullptr;
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey);  // the bind owns it now
    ssh_session s = ssh_new();
    ssh_server_callbacks_struct cb{};
    cb.userdata = &view;
    cb.auth_pubkey_function = [](ssh_session, const char*, ssh_key presented, char state,
                                 void* ud) {
      auto* v = static_cast<ServerView*>(ud);
      if (ssh_key_cmp(presented, v->expected, SSH_KEY_CMP_PUBLIC) != 0) {
        return static_cast<int>(SSH_AUTH_DENIED);
      }
      if (state == SSH_PUBLICKEY_STATE_NONE) return static_cast<int>(SSH_AUTH_SUCCESS);
      if (state != SSH_PUBLICKEY_STATE_VALID) return static_cast<int>(SSH_AUTH_DENIED);
      v->verified.store(true);
      return static_cast<int>(SSH_AUTH_SUCCESS);
    };
    ssh_callbacks_init(&cb);
    ssh_set_server_callbacks(s, &cb);
    if (ssh_bind_accept_fd(bind, s, fds[1]) == SSH_OK) {
      ssh_set_auth_methods(s, SSH_AUTH_METHOD_PUBLICKEY);
      if (ssh_handle_key_exchange(s) == SSH_OK) {
        ssh_event ev = ssh_event_new();
        ssh_event_add_session(ev, s);
        while (!view.clientDone.load() && ssh_is_connected(s)) {
          if (ssh_event_dopoll(ev, 100) == SSH_ERROR) break;
        }
        ssh_event_remove_session(ev, s);
        ssh_event_free(ev);
      }
    }
    ssh_disconnect(s);
    ssh_free(s);
    ssh_bind_free(bind);
  });

  ssh_session c = ssh_new();
  int fd = fds[0];
  bool off = false;
  ssh_options_set(c, SSH_OPTIONS_HOST, "vorn-test");
  ssh_options_set(c, SSH_OPTIONS_USER, "tester");
  ssh_options_set(c, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(c, SSH_OPTIONS_SSH_DIR, "/nonexistent-vorn-test");
  ssh_options_set(c, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(c, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(c, SSH_OPTIONS_FD, &fd);
  ssh_options_set(c, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
  int rc = SSH_AUTH_ERROR;
  // "none" first, as the real client does: by its answer the server's extension info (the
  // RSA signature algorithms it accepts) has arrived.
  if (ssh_connect(c) == SSH_OK && ssh_userauth_none(c, nullptr) == SSH_AUTH_DENIED) {
    rc = ssh_userauth_publickey(c, nullptr, key);
  }
  ssh_disconnect(c);
  ssh_free(c);
  view.clientDone.store(true);
  server.join();
  // libssh 0.10 leaves a socket it was handed open on a normal disconnect.
  if (fcntl(fd, F_GETFD) != -1) close(fd);
  return rc == SSH_AUTH_SUCCESS && view.verified.load();
}

// ---------------------------------------------------------------------------------------------

struct AcceptCase {
  const char* file;
  ssh_keytypes_e type;
};

TEST(parsePrivateKey, AcceptsEveryEncodingAndTheKeySigns) {
  const AcceptCase cases[] = {
      {"ed25519_openssh", SSH_KEYTYPE_ED25519},
      {"ed25519_pkcs8", SSH_KEYTYPE_ED25519},
      {"ecdsa256_openssh", SSH_KEYTYPE_ECDSA_P256},
      {"ecdsa384_openssh", SSH_KEYTYPE_ECDSA_P384},
      {"ecdsa521_openssh", SSH_KEYTYPE_ECDSA_P521},
      {"ecdsa256_sec1", SSH_KEYTYPE_ECDSA_P256},
      {"ecdsa384_sec1", SSH_KEYTYPE_ECDSA_P384},
      {"ecdsa521_sec1", SSH_KEYTYPE_ECDSA_P521},
      {"ecdsa256_sec1_nopub", SSH_KEYTYPE_ECDSA_P256},
      {"ecdsa256_pkcs8", SSH_KEYTYPE_ECDSA_P256},
      {"ecdsa384_pkcs8", SSH_KEYTYPE_ECDSA_P384},
      {"ecdsa521_pkcs8", SSH_KEYTYPE_ECDSA_P521},
      {"rsa_openssh", SSH_KEYTYPE_RSA},
      {"rsa_pkcs1", SSH_KEYTYPE_RSA},
      {"rsa_pkcs8", SSH_KEYTYPE_RSA},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto key = parsePrivateKey(ReadKeyFile(c.file));
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(ssh_key_type(key->get()), c.type);
    EXPECT_EQ(ssh_key_is_private(key->get()), 1);
    // The public half is the one ssh-keygen (or OpenSSL, for PKCS #8 Ed25519) derives.
    EXPECT_EQ(PublicKeyText(key->get()), ExpectedPublicKey(c.file));
    EXPECT_TRUE(SignsForServer(key->get()));
  }
}

TEST(parsePrivateKey, ParsesOnSeveralThreadsAtOnce) {
  // Every host parses the same key bytes on its own loop thread.
  const std::string files[] = {ReadKeyFile("ed25519_pkcs8"), ReadKeyFile("rsa_pkcs1"),
                               ReadKeyFile("ecdsa256_openssh"), ReadKeyFile("ed25519_openssh")};
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        if (!parsePrivateKey(files[(t + i) % 4]).ok()) failures[t]++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

struct RefuseCase {
  const char* file;
  const char* text;
};

TEST(parsePrivateKey, RefusesFilesWithTheUsersText) {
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
    EXPECT_EQ(key.error(), c.text);
  }
}

// ---------------------------------------------------------------------------------------------
// PEM framing

struct TextCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: accepted
};

TEST(parsePrivateKey, FindsTheFirstPemBlock) {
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
      EXPECT_TRUE(key.ok()) << key.error();
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// openssh-key-v1 defects, made by editing real keys.

void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void putStr(std::string& out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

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
  std::string magic = std::string("openssh-key-v1\0", 15);
  std::string cipher = "none", kdf = "none", kdfOptions;
  uint32_t count = 1;
  std::string pub;
  bool derivePub = true;  // rebuild `pub` from the private fields
  uint32_t check1 = 0, check2 = 0;
  std::string type;
  std::vector<std::string> fields;  // wire strings (mpints as their bytes)
  std::string comment;
  std::string pad;
  bool derivePad = true;
  bool bumpPad = false;  // make the last padding byte one too high
  size_t cut = 0;        // bytes to drop from the end of the blob
  std::string extraKey;  // a second public key after the first (multi-key files)
  std::string trailing;  // bytes after the private block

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
    return out.substr(0, out.size() - cut);
  }
  std::string Text() const { return Pem("OPENSSH PRIVATE KEY", Blob()); }
};

std::string mpint(std::string magnitude) {
  if (!magnitude.empty() && (magnitude[0] & 0x80)) magnitude.insert(0, 1, '\0');
  return magnitude;
}
std::string Hex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  return out;
}
const char* kP256Order = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// Adds one to a big-endian magnitude.
std::string PlusOne(std::string v) {
  for (size_t i = v.size(); i-- > 0;) {
    if (++v[i] != 0) break;
  }
  return v;
}

struct OpensshCase {
  const char* name;
  const char* file;
  std::function<void(OpensshKey&)> edit;
  const char* error;  // nullptr: accepted
};

TEST(parsePrivateKey, OpensshFormatDefects) {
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
      EXPECT_TRUE(key.ok()) << key.error();
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

TEST(parsePrivateKey, SigningCheckFailsForAKeyWhoseHalvesDisagree) {
  // libssh itself imports an OpenSSH key whose seed does not belong to its public key (we
  // refuse it); the server must then reject the signature, or the signing check proves nothing.
  OpensshKey k = OpensshKey::Load("ed25519_openssh");
  k.fields[1][0] ^= 1;
  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_import_privkey_base64(k.Text().c_str(), nullptr, nullptr, nullptr, &raw),
            SSH_OK);
  SshKey key(raw);
  EXPECT_FALSE(SignsForServer(key.get(), 1));
  EXPECT_EQ(parsePrivateKey(k.Text()).error(), "ssh: public key does not match private key");
}

// ---------------------------------------------------------------------------------------------
// DER defects, built from the parts of real keys.

std::string Tlv(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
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
std::string Int(std::string magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == '\0' && !(magnitude[1] & 0x80)) {
    magnitude.erase(0, 1);
  }
  if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(0, 1, '\0');
  return Tlv(0x02, magnitude);
}
std::string Seq(std::initializer_list<std::string> parts) {
  std::string body;
  for (const std::string& p : parts) body += p;
  return Tlv(0x30, body);
}
std::string Oct(std::string_view s) {
  return Tlv(0x04, s);
}
std::string Oid(const char* hex) {
  return Tlv(0x06, Hex(hex));
}
const char* kP256 = "2A8648CE3D030107";
const char* kP384 = "2B81040022";
const char* kEcPublicKey = "2A8648CE3D0201";
const char* kEd25519 = "2B6570";

// PKCS #1 from the parts of the OpenSSH RSA key; `edit` may change them first.
std::string Pkcs1(const std::function<void(std::vector<std::string>&)>& edit = nullptr,
                  const std::string& version = Int(std::string(1, '\0'))) {
  OpensshKey k = OpensshKey::Load("rsa_openssh");
  std::vector<std::string> f = k.fields;  // n e d iqmp p q
  if (edit) edit(f);
  return Seq({version, Int(f[0]), Int(f[1]), Int(f[2]), Int(f[4]), Int(f[5]),
              Int(std::string(1, '\x01')), Int(std::string(1, '\x01')), Int(f[3])});
}

// SEC 1 from the parts of the OpenSSH P-256 key.
std::string Sec1(bool withCurve = true, bool withPublic = true, std::string scalar = "",
                 std::string point = "", std::string version = Int(std::string(1, '\x01'))) {
  OpensshKey k = OpensshKey::Load("ecdsa256_openssh");
  if (scalar.empty()) {
    scalar = k.fields[2];
    while (scalar.size() > 32 && scalar[0] == '\0') scalar.erase(0, 1);
    scalar.insert(0, 32 - scalar.size(), '\0');
  }
  if (point.empty()) point = k.fields[1];
  std::string body = version + Oct(scalar);
  if (withCurve) body += Tlv(0xA0, Oid(kP256));
  if (withPublic) body += Tlv(0xA1, Tlv(0x03, std::string(1, '\0') + point));
  return Tlv(0x30, body);
}

std::string Ed25519Seed() {
  // The last 32 bytes of an RFC 8410 v1 PKCS #8 Ed25519 key are the seed.
  std::string der = PemBody(ReadKeyFile("ed25519_pkcs8"));
  return der.substr(der.size() - 32);
}
std::string Ed25519Public() {
  std::string text = ExpectedPublicKey("ed25519_pkcs8");
  std::string blob = B64Decode(text.substr(text.find(' ') + 1));
  return blob.substr(blob.size() - 32);
}
std::string Pkcs8Ed25519(const std::string& version, const std::string& seed,
                         const std::string& publicKey = "") {
  std::string body = version + Seq({Oid(kEd25519)}) + Oct(Oct(seed));
  if (!publicKey.empty()) body += Tlv(0x81, std::string(1, '\0') + publicKey);
  return Tlv(0x30, body);
}

struct DerCase {
  const char* name;
  std::string label;
  std::string der;
  const char* error;  // nullptr: accepted
};

TEST(parsePrivateKey, DerDefects) {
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
      EXPECT_TRUE(key.ok()) << key.error();
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

TEST(parsePrivateKey, KeysBuiltFromPartsAreTheOriginalKeys) {
  // The PKCS #1 and SEC 1 forms built from an OpenSSH key's parts give back that key.
  struct Case {
    std::string label, der, pubFile;
  } cases[] = {
      {"RSA PRIVATE KEY", Pkcs1(), "rsa_openssh"},
      {"EC PRIVATE KEY", Sec1(true, false), "ecdsa256_openssh"},
      {"PRIVATE KEY", Pkcs8Ed25519(Int(std::string(1, '\0')), Ed25519Seed()), "ed25519_pkcs8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto key = parsePrivateKey(Pem(c.label, c.der));
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(PublicKeyText(key->get()), ExpectedPublicKey(c.pubFile));
  }
}

}  // namespace
