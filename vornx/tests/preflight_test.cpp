/*
 * Checks what is reported before a run about the private key, the hosts' keys and the host groups.
 * Each test builds a small home directory, points PreflightPaths at it, and calls keyProblems,
 * hostKeyProblems or groupProblems, or preflight, which joins the three. Each returns a list of
 * problems, empty when nothing is wrong. The texts are compared closely, since they carry the
 * advice shown to the user: the first line names the trouble and indented lines say what to do.
 * Key and known_hosts samples come from the test data directory.
 */
#include "vornx/preflight.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.hpp"
#include "vornx/targets.hpp"

namespace vornx {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that key bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string readData(const std::string& name) {
  std::ifstream f(std::string(VORN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps only the text of each problem, in order, so whole lists can be compared with plain
// strings.
std::vector<std::string> texts(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(p.text);
  return out;
}

// A home of the test's own: the real ~/.ssh is never read.
class Preflight : public ::testing::Test {
 protected:
  // Only the .ssh directory is made. known_hosts is named but not created, so a test that needs it
  // writes it first, and one that does not sees a missing file.
  void SetUp() override {
    fs::create_directories(home_ / ".ssh");
    paths_ = {home_.string(), (home_ / ".ssh/known_hosts").string()};
  }
  std::string write(const std::string& name, const std::string& text) {
    return dir_.write(name, text);
  }
  // The key is set as an absolute path, while the expected messages show it as ~/NAME: shortening
  // the home directory is part of what is tested.
  Settings withKey(const std::string& name) {
    Settings s;
    s.key = (home_ / name).string();
    return s;
  }
  // EXPECT is used because ASSERT cannot return from a function that has a result; a list that
  // fails to expand is recorded as a failure and gives no targets.
  static std::vector<Target> targets(const std::string& list) {
    auto got = expandList(list, "");
    EXPECT_TRUE(got.ok()) << list;
    return got.ok() ? *got : std::vector<Target>{};
  }

  // dir_ must stay declared before home_: members are initialized in declaration order, and home_
  // takes its path from dir_.
  testing::TempDir dir_;
  const fs::path home_ = dir_.path();
  PreflightPaths paths_;
};

TEST_F(Preflight, KeyFiles) {
  const std::string unsupportedAdvice =
      "\n  use an Ed25519, ECDSA or RSA key (ssh-keygen -t ed25519 makes one)";
  // Doubles as a marker: a case whose problem is exactly this string is compared as a prefix only,
  // one that adds to it is compared whole.
  const std::string passphrase = "passphrase protected, and no passphrase is asked for\n  use a ";
  struct Case {
    const char* data;  // under tests/unit/data/keys, copied to ~/k/NAME; "" for no file
    const char* name;
    std::string problem;  // "" when the key is usable; else after "private key ~/k/NAME: "
  };
  // The same public key is tried under two names because the advice depends on the name: id.pub
  // leads to the path without .pub, while id gets only a general hint.
  const std::vector<Case> cases = {
      {"ed25519_openssh", "id", ""},
      {"rsa_pkcs1", "id", ""},
      {"ecdsa256_sec1", "id", ""},
      {"ed25519_pkcs8", "id", ""},
      {"ed25519_openssh_encrypted", "id",
       passphrase + "key without one, such as a copy of it: cp " + home_.string() + "/k/id " +
           home_.string() + "/k/id.vornx && ssh-keygen -p -N '' -f " + home_.string() +
           "/k/id.vornx, then key = ~/k/id.vornx in the defaults file"},
      {"rsa_pkcs1_encrypted", "id", passphrase},
      {"ecdsa256_sec1_encrypted", "id", passphrase},
      {"ed25519_openssh.pub", "id.pub",
       "a public key, not a private one\n  give the private key: " + home_.string() + "/k/id"},
      {"ed25519_openssh.pub", "id",
       "a public key, not a private one\n"
       "  give the private key file (the one without .pub)"},
      {"rsa_public", "id",
       "a public key, not a private one\n"
       "  give the private key file (the one without .pub)"},
      {"garbage", "id",
       "no private key in a known format\n"
       "  give a private key in OpenSSH or PEM form, as ssh-keygen writes it"},
      {"empty", "id",
       "no private key in a known format\n"
       "  give a private key in OpenSSH or PEM form, as ssh-keygen writes it"},
      {"certificate", "id", "ssh: unsupported key type \"CERTIFICATE\"" + unsupportedAdvice},
      {"rsa_pkcs8_encrypted", "id",
       "ssh: unsupported key type \"ENCRYPTED PRIVATE KEY\"" + unsupportedAdvice},
      {"", "id", "no such file\n  give the key to log in with: key = FILE in the defaults file"},
  };
  for (const Case& c : cases) {
    // Clears the key of the case before; without this the last case, which writes no file, would
    // find an old one instead of "no such file".
    fs::remove_all(home_ / "k");
    if (*c.data != '\0') write(std::string("k/") + c.name, readData(std::string("keys/") + c.data));
    const auto got = texts(keyProblems(withKey(std::string("k/") + c.name), paths_));
    if (c.problem.empty()) {
      // The conditional keeps front() from being called on an empty list when the message is
      // built.
      EXPECT_TRUE(got.empty()) << c.data << ": " << (got.empty() ? "" : got.front());
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.data;
    const std::string want = std::string("private key ~/k/") + c.name + ": " + c.problem;
    EXPECT_EQ(got.front().substr(0, want.size()), want) << c.data;
    // The whole text where the case gives it, a prefix where it gives the start only.
    if (c.problem != passphrase) {
      EXPECT_EQ(got.front(), want) << c.data;
    }
  }
}

TEST_F(Preflight, KeyFileDefaultsToVornsAndUnreadableIsNamed) {
  // With no key set, ~/.ssh/id_rsa is looked for. at(0) throws when there is no problem, which
  // fails the test instead of reading past the end.
  const std::string missing = texts(keyProblems(Settings{}, paths_)).at(0);
  EXPECT_EQ(missing,
            "private key ~/.ssh/id_rsa: no such file\n"
            "  give the key to log in with: key = FILE in the defaults file");
  write(".ssh/id_rsa", readData("keys/rsa_openssh"));
  EXPECT_TRUE(keyProblems(Settings{}, paths_).empty());

  // A directory can be opened for reading and fails only when read, so the message says "read"
  // here and "open" for the locked file below.
  fs::create_directories(home_ / "dir");
  EXPECT_EQ(texts(keyProblems(withKey("dir"), paths_)),
            std::vector<std::string>{"private key ~/dir: read " + (home_ / "dir").string() +
                                     ": is a directory\n"
                                     "  make it a file you can read (ls -l, chmod u+r)"});
  // Root may open a file whatever its permission bits say, so the locked case would find a usable
  // key there.
  if (::geteuid() != 0) {
    const std::string path = write("locked", readData("keys/ed25519_openssh"));
    fs::permissions(path, fs::perms::none);
    EXPECT_EQ(texts(keyProblems(withKey("locked"), paths_)),
              std::vector<std::string>{"private key ~/locked: open " + path +
                                       ": permission denied\n"
                                       "  make it a file you can read (ls -l, chmod u+r)"});
  }
}

TEST_F(Preflight, HostKeysLookedUpAsVornDoes) {
  // The cases string known_hosts lines together without adding newlines, so each key text has to
  // end with its own.
  const std::string key = readData("keys/ed25519_openssh.pub");
  const std::string hashed = readData("known_hosts/hashed_by_ssh_keygen");
  // A case with count 0 expects no problem at all, and its other expected fields are then not
  // looked at.
  struct Case {
    const char* what;
    std::string knownHosts;
    const char* targets;
    const char* missing;  // the folded list, "" when every target has a key
    size_t count;
    const char* revoked = "";  // those of them whose every key is revoked, "" for none
  };
  // A port is part of the name looked up: web01 stands for port 22, [web01]:2222 for port 2222,
  // and neither serves the other. In "many folded", web[01-40] is 40 targets of which web07 has a
  // key, leaving 6 + 33 = 39. A revoked line takes away only the key it holds: a host with a
  // second key is still fine, while web03, listed only through "@revoked *", counts as missing and
  // as revoked.
  const std::vector<Case> cases = {
      {"plain names", "web01 " + key + "web02 " + key, "web[01-03]", "web03", 1},
      {"a list of names", "web01,web02,web03 " + key, "web[01-03]", "", 0},
      {"names compare without case", "WEB01 " + key, "web01", "", 0},
      {"a port other than 22 is [name]:port", "[web01]:2222 " + key, "web01:2222,web01", "web01",
       1},
      {"a name alone is port 22 only", "web01 " + key, "web01:2222", "web01:2222", 1},
      {"[name]:22 is not how port 22 is written", "[web01]:22 " + key, "web01", "web01", 1},
      {"hashed lines", hashed, "hashed.example.com,hashed.example.com:2222,10.1.2.3,10.1.2.4",
       "10.1.2.4", 1},
      {"hashed line for another port", hashed, "10.1.2.3:2222", "10.1.2.3:2222", 1},
      {"wildcards", "*.example.com " + key, "a.example.com,b.example.org", "b.example.org", 1},
      {"a negated name", "*.example.com,!b.example.com " + key, "a.example.com,b.example.com",
       "b.example.com", 1},
      {"revoked only", "@revoked web01 " + key, "web01", "web01", 1, "web01"},
      {"a key revoked for every host", "web01 " + key + "web02 " + key + "@revoked * " + key,
       "web[01-03]", "web[01-03]", 3, "web[01-03]"},
      {"a key revoked for one host", "web01 " + key + "web02 " + key + "@revoked web02 " + key,
       "web[01-02]", "web02", 1, "web02"},
      {"another key revoked", "web01 " + key + "@revoked web01 " + readData("keys/ecdsa256_openssh.pub"),
       "web01", "", 0},
      {"one of two keys revoked",
       "web01 " + key + "web01 " + readData("keys/ecdsa256_openssh.pub") + "@revoked * " + key,
       "web01", "", 0},
      {"IPv6", "[::1]:2222 " + key + "::2 " + key, "[::1]:2222,::2,::3", "::3", 1},
      {"many folded", "web07 " + key, "web[01-40]", "web[01-06,08-40]", 39},
      {"comments and blank lines", "# web01 " + key + "\n\nweb02 " + key, "web[01-02]", "web01", 1},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole file, so no line of an earlier case can match.
    write(".ssh/known_hosts", c.knownHosts);
    const auto got = texts(hostKeyProblems(targets(c.targets), paths_));
    if (c.count == 0) {
      EXPECT_TRUE(got.empty()) << c.what << ": " << (got.empty() ? "" : got.front());
      continue;
    }
    // However many hosts lack a key, they share one problem with a folded list; 39 hosts do not
    // give 39 messages.
    ASSERT_EQ(got.size(), 1u) << c.what;
    const std::string first = got.front().substr(0, got.front().find('\n'));
    EXPECT_EQ(first, "no host key for " + std::to_string(c.count) +
                         (c.count == 1 ? " target" : " targets") +
                         " in ~/.ssh/known_hosts: " + c.missing)
        << c.what;
    // Steps over the newline to the start of the second line, which is then cut at the next
    // newline.
    const size_t second = first.size() + 1;
    const std::string next = got.front().substr(second, got.front().find('\n', second) - second);
    // Hosts that are merely absent must not be called revoked: the second line mentions it only
    // when revoked keys are the reason.
    if (*c.revoked == '\0') {
      EXPECT_EQ(next.find("revoked"), std::string::npos) << c.what << ": " << next;
    } else {
      EXPECT_EQ(next, "  revoked: the only keys listed for " + std::string(c.revoked) +
                          " are marked @revoked, and a revoked key is never accepted")
          << c.what;
    }
  }
}

TEST_F(Preflight, HostKeyAdviceChecksBeforeTrusting) {
  write(".ssh/known_hosts", "");
  // The advice follows the first missing target, [::1]:2222. ssh-keyscan wants host and port
  // apart, so the brackets go and the port moves to -p.
  const auto got = texts(hostKeyProblems(targets("[::1]:2222,web1"), paths_));
  const std::string knownHosts = (home_ / ".ssh/known_hosts").string();
  // The order of the steps matters: the scanned keys go to a file of their own, and are appended
  // to known_hosts only after their fingerprints were compared on the host's console. Scanning
  // straight into known_hosts would accept whatever answered.
  EXPECT_EQ(got, std::vector<std::string>{
                     "no host key for 2 targets in ~/.ssh/known_hosts: [::1]:2222,web1\n"
                     "  add a host's key once it is checked, for instance [::1]:2222's:\n"
                     "    ssh-keyscan -H -p 2222 ::1 > ::1.keys\n"
                     "    ssh-keygen -lf ::1.keys\n"
                     "  compare the fingerprints with those the host shows on its console:\n"
                     "    ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub\n"
                     "  and only when they match, append them:\n"
                     "    cat ::1.keys >> " +
                     knownHosts});
}

TEST_F(Preflight, MissingKnownHostsFileSaysWhy) {
  // No known_hosts was written, so both targets are missing and the first line also gives the
  // reason for the failed read.
  const auto got = texts(hostKeyProblems(targets("a,b"), paths_));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().substr(0, got.front().find('\n')),
            "no host key for 2 targets in ~/.ssh/known_hosts (it cannot be read: no such file or "
            "directory): a,b");
  // Without targets there is nothing to look up, so even an unreadable known_hosts is no problem.
  EXPECT_TRUE(hostKeyProblems({}, paths_).empty());
}

TEST_F(Preflight, ShellSpecialHostNamesAreQuoted) {
  write(".ssh/known_hosts", "");
  const auto got = texts(hostKeyProblems(targets("a$b"), paths_));
  ASSERT_EQ(got.size(), 1u);
  // The host is put in single quotes so that a shell does not expand $b. In the file name the $
  // becomes %24, its hexadecimal code, and needs no quotes.
  EXPECT_NE(got.front().find("    ssh-keyscan -H -p 22 'a$b' > a%24b.keys\n"), std::string::npos)
      << got.front();
}

TEST_F(Preflight, Groups) {
  Settings settings;
  // Defines two groups: db counts although it has no hosts, while the empty name [] and the
  // commented [app] do not.
  settings.hosts = write("hosts", "[web]\nw1\n[db]\n[]\n# [app]\n");
  struct Case {
    std::vector<std::string> groups;
    std::vector<std::string> want;
  };
  // Each unknown group gets its own problem, in the order asked for. The groups that exist are
  // listed sorted, db before web, not in file order.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"web", "db"}, {}},
      {{"app", "web", "mail"},
       {"no group 'app' in ~/hosts (its groups: db, web)",
        "no group 'mail' in ~/hosts (its groups: db, web)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(groupProblems(c.groups, settings, paths_)), c.want);

  Settings empty;
  empty.hosts = write("empty", "h1\n");
  EXPECT_EQ(texts(groupProblems({"web"}, empty, paths_)),
            std::vector<std::string>{"no group 'web' in ~/empty (it has no groups)"});
  // Asking for a group with no hosts file set is a problem; asking for none, as in the next check,
  // needs no file.
  EXPECT_EQ(texts(groupProblems({"web"}, Settings{}, paths_)),
            std::vector<std::string>{"groups need a hosts file: set 'hosts' in the defaults file"});
  EXPECT_TRUE(groupProblems({}, Settings{}, paths_).empty());
  // A hosts file that cannot be opened gives that one error, not a complaint about the group.
  Settings absent;
  absent.hosts = (home_ / "none").string();
  EXPECT_EQ(texts(groupProblems({"web"}, absent, paths_)),
            std::vector<std::string>{"hosts file ~/none: open " + *absent.hosts +
                                     ": no such file or directory"});
}

TEST_F(Preflight, AllProblemsInOrder) {
  write(".ssh/known_hosts", "web1 " + readData("keys/ed25519_openssh.pub"));
  Settings settings;
  settings.hosts = write("hosts", "[web]\nweb1\n");
  // An Ed25519 key under the name id_rsa is accepted: the content decides, not the file name.
  write(".ssh/id_rsa", readData("keys/ed25519_openssh"));
  EXPECT_TRUE(preflight(settings, {"web"}, targets("web1"), paths_).empty());
  fs::remove(home_ / ".ssh/id_rsa");
  // Three faults at once, the key removed, web2 unknown and no group db, show that one does not
  // hide the others and that they come as key, host keys, groups.
  const auto got = texts(preflight(settings, {"db"}, targets("web1,web2"), paths_));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(0, got[0].find('\n')), "private key ~/.ssh/id_rsa: no such file");
  EXPECT_EQ(got[1].substr(0, got[1].find('\n')),
            "no host key for 1 target in ~/.ssh/known_hosts: web2");
  EXPECT_EQ(got[2], "no group 'db' in ~/hosts (its groups: web)");
}

}  // namespace
}  // namespace vornx
