#include "common/keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/key_failure_text.hpp"
#include "key_test_files.hpp"

// The reader's refusals, each with the text a user sees, are tested with those texts in
// key_failure_text_test.cpp.

namespace {

using namespace key_test_files;
using common::parsePrivateKey;
using common::SshKey;

std::string PublicKeyText(ssh_key key) {
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &b64), SSH_OK);
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + (b64 ? b64 : "");
  ssh_string_free_char(b64);
  return out;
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
    ASSERT_TRUE(key.ok()) << vorn::keyFailureText(key.error());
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
  EXPECT_EQ(vorn::keyFailureText(parsePrivateKey(k.Text()).error()),
            "ssh: public key does not match private key");
}

TEST(parsePrivateKey, RefusalsSayWhereTheDefectIs) {
  // What the refusal is made of; the words are the front end's (core/key_failure_text).
  using common::DerField;
  using common::DerStructure;
  using common::KeyFault;
  struct Case {
    const char* name;
    std::string text;
    common::KeyError want;
  };
  auto error = [](KeyFault fault) {
    common::KeyError e;
    e.fault = fault;
    return e;
  };
  common::KeyError label = error(KeyFault::unsupportedLabel);
  label.label = "CERTIFICATE";
  common::KeyError tag = error(KeyFault::derUnexpectedTag);
  tag.structure = DerStructure::rsaPrivateKey;
  tag.field = DerField::modulus;
  tag.expectedTag = 0x02;
  tag.foundTag = 0x04;
  common::KeyError version = error(KeyFault::unsupportedVersion);
  version.structure = DerStructure::ecPrivateKey;
  version.number = 2;
  common::KeyError curve = error(KeyFault::unsupportedCurve);
  curve.oid = Hex("2B8104000A");
  common::KeyError sshCurve = error(KeyFault::opensshUnhandledCurve);
  sshCurve.name = "nistp999";
  OpensshKey otherCurve = OpensshKey::Load("ecdsa256_openssh");
  otherCurve.fields[0] = "nistp999";
  OpensshKey mismatch = OpensshKey::Load("ed25519_openssh");
  mismatch.fields[0][5] ^= 1;
  const Case cases[] = {
      {"no block", "garbage", error(KeyFault::noKeyFound)},
      {"another label", ReadKeyFile("certificate"), label},
      {"encrypted", ReadKeyFile("rsa_pkcs1_encrypted"), error(KeyFault::passphraseProtected)},
      {"a tag", Pem("RSA PRIVATE KEY", Seq({Int(std::string(1, '\0')), Oct("x")})), tag},
      {"a version", Pem("EC PRIVATE KEY", Sec1(true, true, "", "", Int(std::string(1, '\x02')))),
       version},
      {"a curve", ReadKeyFile("ecdsa_secp256k1_sec1"), curve},
      {"an OpenSSH curve", otherCurve.Text(), sshCurve},
      {"halves that disagree", mismatch.Text(), error(KeyFault::publicKeyMismatch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePrivateKey(c.text);
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(key.error() == c.want) << vorn::keyFailureText(key.error());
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
    ASSERT_TRUE(key.ok()) << vorn::keyFailureText(key.error());
    EXPECT_EQ(PublicKeyText(key->get()), ExpectedPublicKey(c.pubFile));
  }
}

}  // namespace
