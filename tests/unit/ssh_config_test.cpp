// The ssh_config reader on files held in memory: which blocks apply, first value wins,
// IdentityFile accumulating, tokens, Include, Match, the keywords never followed, the faults.
#include "common/ssh_config.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/ssh_pattern.hpp"

namespace {

using common::SshConfig;
using common::SshConfigSource;
using common::SshQuery;
using common::SshSettings;

// A home at /h and a system directory at /etc/ssh, with the files the test names.
struct Files {
  // Maps an absolute path to the file's text. A path without an entry is a file that does not
  // exist, and the map's sorted order also fixes the order in which glob returns its matches.
  std::map<std::string, std::string> texts;

  // The read and glob callbacks capture this, so the Files object must outlive every use of the
  // returned value. They look at texts when called, not when seam() runs.
  common::SshConfigFiles seam() const {
    common::SshConfigFiles f;
    // Three results are kept apart: an error when a file cannot be opened, an empty optional when
    // it does not exist, and otherwise its text, which may be empty.
    f.read = [this](const std::string& path) -> common::Expected<std::optional<std::string>> {
      // This check comes before the lookup, so the path fails even when a test gives it an entry
      // in texts so that glob can find it.
      if (path == "/h/.ssh/unreadable") return common::Error{"open " + path + ": denied"};
      auto it = texts.find(path);
      if (it == texts.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    f.glob = [this](const std::string& pattern) {
      std::vector<std::string> found;
      for (const auto& [path, text] : texts) {
        // A pattern without wildcards matches just its own path, which is how "Include /abs/b"
        // finds its file through the same callback.
        if (common::wildcardMatch(path, pattern)) found.push_back(path);
      }
      return found;
    };
    f.shown = [](const std::string& path) {
      // Cuts the three characters "/h/", so "/h/.ssh/config" is shown as "~/.ssh/config" while
      // "/etc/ssh/ssh_config" stays whole. The messages expected by the fault tests depend on this
      // form.
      return path.rfind("/h/", 0) == 0 ? "~/" + path.substr(3) : path;
    };
    f.home = "/h";
    f.systemDir = "/etc/ssh";
    return f;
  }
};

// Leaves q.user and q.port unset, so the configuration files decide them unless a test fills them
// in.
SshQuery query(std::string host) {
  SshQuery q;
  q.host = std::move(host);
  q.fallbackUser = "op";
  q.localUser = "op";
  q.localHost = "box";
  q.home = "/h";
  q.uid = 1000;
  return q;
}

// Reads the default sources, then resolves one host. EXPECT is used because the ASSERT macros
// return without a value and so cannot stand in a function that returns settings; a failed read is
// reported and yields default settings.
SshSettings resolve(const Files& files, const SshQuery& q) {
  auto config = SshConfig::read(common::sshConfigSources(std::nullopt, "/h"), files.seam());
  EXPECT_TRUE(config.ok()) << config.error();
  if (!config) return {};
  return config->resolve(q);
}

// Only the user file exists here. The absent system file is passed over without a fault.
SshSettings resolveUser(const std::string& userText, const std::string& host) {
  Files f;
  f.texts["/h/.ssh/config"] = userText;
  return resolve(f, query(host));
}

TEST(SshPattern, WildcardsAndLists) {
  struct Case {
    std::string_view text, pattern;
    bool match;
  } cases[] = {
      {"web1", "web*", true},   {"web1", "web?", true},       {"web12", "web?", false},
      {"web1", "*", true},      {"", "*", true},              {"Web1", "web*", false},
      {"a.b.c", "*.c", true},   {"abcabd", "*ab?", true},     {"x", "", false},
      {"aaaa", "a*a*a*a", true}, {"aaa", "a*a*a*a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::wildcardMatch(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
  }
  using common::ListVerdict;
  // A negated match refuses the name even though "web*" earlier in the list accepts it.
  EXPECT_EQ(common::matchPatternList("web3", "web*,!web3", false), ListVerdict::refused);
  EXPECT_EQ(common::matchPatternList("web2", "web*,!web3", false), ListVerdict::accepted);
  // A list holding only a negation accepts nothing: "db" is not refused by "!web3", yet it is not
  // accepted either.
  EXPECT_EQ(common::matchPatternList("db", "!web3", false), ListVerdict::none);
  EXPECT_EQ(common::matchPatternList("WEB2", "web*", true), ListVerdict::accepted);
  EXPECT_EQ(common::matchPatternList("WEB2", "web*", false), ListVerdict::none);
}

TEST(SshConfig, HostPatternsNegationAndFirstValueWins) {
  // For web1 the first block sets user and port, so "Host *" can add only the HostName. For db2
  // the second block sets just the user, and port 2222 comes from "Host *".
  const std::string text =
      "Host web* !web3\n  User web\n  Port 2201\n"
      "Host db1 db2\n  User db\n"
      "Host *\n  User any\n  Port 2222\n  HostName %h.example.COM\n";
  struct Case {
    std::string host, user;
    uint16_t port;
    std::string hostName;
  } cases[] = {
      {"web1", "web", 2201, "web1.example.com"},
      {"web3", "any", 2222, "web3.example.com"},  // refused by "!web3"
      {"db2", "db", 2222, "db2.example.com"},
      {"Web1", "any", 2222, "web1.example.com"},  // Host patterns keep case; HostName is lowered
  };
  for (const Case& c : cases) {
    const SshSettings s = resolveUser(text, c.host);
    EXPECT_EQ(s.user, c.user) << c.host;
    EXPECT_EQ(s.port, c.port) << c.host;
    EXPECT_EQ(s.hostName, c.hostName) << c.host;
  }
}

TEST(SshConfig, TheTargetsUserAndPortWinOverTheFiles) {
  Files f;
  f.texts["/h/.ssh/config"] = "Host a\n User fromfile\n Port 2200\n";
  SshQuery q = query("a");
  q.user = "given";
  // 22 is also the usual ssh port, so this shows that a port given explicitly counts as given and
  // is not mistaken for an unset one.
  q.port = 22;
  const SshSettings s = resolve(f, q);
  EXPECT_EQ(s.user, "given");
  EXPECT_EQ(s.port, 22);
}

TEST(SshConfig, UserFileBeforeSystemFileAndIdentityFilesAccumulate) {
  Files f;
  // The tokens come before "User mine", and the port stands only in the system file, so %r and %p
  // can be right only if they are expanded after all files have been applied. The repeated
  // ~/.ssh/one appears once in the result.
  f.texts["/h/.ssh/config"] =
      "Host a\n IdentityFile ~/.ssh/one\n IdentityFile /k/%h-%r-%u-%l-%d-%i-%p-%n-%%\n"
      " IdentityFile ~/.ssh/one\n User mine\n";
  f.texts["/etc/ssh/ssh_config"] = "Host *\n IdentityFile /sys/key\n User sys\n Port 2022\n";
  const SshSettings s = resolve(f, query("a"));
  EXPECT_EQ(s.user, "mine");
  EXPECT_EQ(s.port, 2022);
  const std::vector<std::string> keys = {"/h/.ssh/one", "/k/a-mine-op-box-/h-1000-2022-a-%",
                                         "/sys/key"};
  EXPECT_EQ(s.identityFiles, keys);
}

TEST(SshConfig, DashFNamesTheOnlyFileAndNoneReadsNone) {
  Files f;
  f.texts["/h/.ssh/config"] = "User home\n";
  f.texts["/etc/ssh/ssh_config"] = "User system\n";
  f.texts["/tmp/other"] = "User other\n";
  auto only = SshConfig::read(common::sshConfigSources("/tmp/other", "/h"), f.seam());
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(only->resolve(query("x")).user, "other");
  auto none = SshConfig::read(common::sshConfigSources("none", "/h"), f.seam());
  ASSERT_TRUE(none.ok());
  // The user stays unset although the query carries the fallback user "op"; the fallback is not
  // copied into the settings.
  EXPECT_EQ(none->resolve(query("x")).user, std::nullopt);
  // A file named explicitly must exist, unlike the default files, which may be missing.
  auto missing = SshConfig::read(common::sshConfigSources("/tmp/absent", "/h"), f.seam());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "open /tmp/absent: no such file");
}

TEST(SshConfig, IncludeGlobsRelativePathsAndConditionalBlocks) {
  Files f;
  f.texts["/h/.ssh/config"] =
      "Host a\n Include conf.d/*.conf\n Port 2001\n"
      "Host b\n Include /abs/b\n"
      "Host *\n User last\n";
  // This file ends inside its own "Host *" block. That block must not leak into 2.conf or into the
  // rest of the including file.
  f.texts["/h/.ssh/conf.d/1.conf"] = "User from1\nHost *\n IdentityFile /k/any\n";
  f.texts["/h/.ssh/conf.d/2.conf"] = "HostName two\n";
  f.texts["/abs/b"] = "Port 3001\n";
  f.texts["/etc/ssh/ssh_config"] = "Include sys.d/*\n";
  f.texts["/etc/ssh/sys.d/x"] = "ProxyJump jump\n";

  // Relative patterns start from the directory of the kind of file: conf.d is found under /h/.ssh
  // and sys.d under /etc/ssh.
  SshSettings a = resolve(f, query("a"));
  EXPECT_EQ(a.user, "from1");
  // "Host *" inside the file included under "Host a" applies to a ...
  EXPECT_EQ(a.identityFiles, std::vector<std::string>{"/k/any"});
  EXPECT_EQ(a.hostName, "two");
  EXPECT_EQ(a.port, 2001);  // after the Include the block of Host a goes on
  EXPECT_EQ(a.proxyJump, "jump");

  // ... and never to another host: the including block does not hold.
  SshSettings b = resolve(f, query("b"));
  EXPECT_EQ(b.user, "last");
  EXPECT_TRUE(b.identityFiles.empty());
  // With no HostName applying, the host name is the host that was asked for.
  EXPECT_EQ(b.hostName, "b");
  EXPECT_EQ(b.port, 3001);
}

TEST(SshConfig, MatchCriteria) {
  // "Match host" tests the name after HostName has replaced it, while originalhost tests the name
  // as asked for. All criteria on a line must hold: db as root gets port 2222, but web1 as root is
  // turned away by "!host web*". The canonical and final blocks precede "Match all", so if either
  // applied, "never" would win as the first user.
  const std::string text =
      "Host alias\n HostName real.example\n"
      "Match host real.example originalhost alias\n User matched\n"
      "Match !host web* user root\n Port 2222\n"
      "Match localuser op\n IdentityFile /k/op\n"
      "Match canonical\n User never\n"
      "Match final\n User never\n"
      "Match all\n User all\n";
  struct Case {
    std::string host;
    std::optional<std::string> givenUser;
    std::string user;
    std::optional<uint16_t> port;
  } cases[] = {
      {"alias", std::nullopt, "matched", std::nullopt},
      {"db", "root", "root", 2222},
      {"web1", "root", "root", std::nullopt},
      {"db", std::nullopt, "all", std::nullopt},
  };
  for (const Case& c : cases) {
    Files f;
    f.texts["/h/.ssh/config"] = text;
    SshQuery q = query(c.host);
    q.user = c.givenUser;
    const SshSettings s = resolve(f, q);
    EXPECT_EQ(s.user, c.user) << c.host;
    // A port that no block sets stays empty rather than becoming a default number.
    EXPECT_EQ(s.port, c.port) << c.host;
    EXPECT_EQ(s.identityFiles, std::vector<std::string>{"/k/op"}) << c.host;
  }
}

TEST(SshConfig, KeywordsNeverFollowedAreNamedOnlyWhereTheyApply) {
  // For host a, StrictHostKeyChecking applies twice but is reported once, at its first place.
  // SendEnv applies to both hosts and is not reported.
  const std::string text =
      "Host a\n ProxyCommand nc %h %p\n StrictHostKeyChecking no\n"
      "Host b\n StrictHostKeyChecking yes\n LocalCommand x\n"
      "Host *\n StrictHostKeyChecking accept-new\n KnownHostsCommand /bin/x\n"
      "Match exec \"true\"\n User exec\n"
      "Host *\n SendEnv LANG\n";
  const SshSettings a = resolveUser(text, "a");
  const std::vector<std::string> forA = {"ProxyCommand", "StrictHostKeyChecking",
                                         "KnownHostsCommand", "Match exec"};
  EXPECT_EQ(a.ignored, forA);
  EXPECT_EQ(a.user, std::nullopt);  // Match exec never matches
  const std::vector<std::string> forB = {"LocalCommand", "KnownHostsCommand", "Match exec"};
  EXPECT_EQ(resolveUser(text, "b").ignored, forB);  // "yes" came first
}

TEST(SshConfig, LineSyntax) {
  // Keywords may be in any case, and a value may follow a space or an equals sign. The quoted "x
  // y" is a single pattern, so the first block holds for z but not for y.
  const std::string text =
      "# comment\n"
      "HOST \"x y\" z   # trailing comment\n"
      "  port=2200\n"
      "  USER = \"a b\"\n"
      "\tIdentityFile '/k/with space'\n"
      "  ProxyJump none\n"
      "Host *\n ProxyJump b1,b2\n HostKeyAlias alias\n ConnectTimeout 1m30s\n"
      " IdentitiesOnly yes\n IdentityAgent ~/agent.sock\n"
      " UserKnownHostsFile ~/kh1 /kh/%h\n";
  const SshSettings z = resolveUser(text, "z");
  EXPECT_EQ(z.port, 2200);
  EXPECT_EQ(z.user, "a b");
  EXPECT_EQ(z.identityFiles, std::vector<std::string>{"/k/with space"});
  EXPECT_EQ(z.proxyJump, std::nullopt);  // "none" was the first value
  EXPECT_EQ(z.hostKeyAlias, "alias");
  // 1m30s is 60 + 30 seconds.
  EXPECT_EQ(z.connectTimeout, 90);
  EXPECT_EQ(z.identitiesOnly, true);
  EXPECT_EQ(z.identityAgent, "/h/agent.sock");
  const std::vector<std::string> knownHosts = {"/h/kh1", "/kh/z"};
  // One line may name several files, and each gets its own tilde or token expansion.
  EXPECT_EQ(z.userKnownHostsFiles, knownHosts);
  EXPECT_EQ(resolveUser(text, "y").proxyJump, "b1,b2");
}

TEST(SshConfig, FaultsNameFileAndLine) {
  // All of these faults come from read, before any host is resolved, so a bad line is reported
  // even inside a block that might never apply. Which tokens are known depends on the keyword: %p
  // is refused in HostName but accepted in IdentityFile.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"Host a\n Port 0\n", "~/.ssh/config:2: bad port '0'"},
      {"Port 22x\n", "~/.ssh/config:1: bad port '22x'"},
      {"User\n", "~/.ssh/config:1: 'User' needs a value"},
      {"User a b\n", "~/.ssh/config:1: 'User' takes one value"},
      {"Host\n", "~/.ssh/config:1: 'Host' needs a pattern"},
      {"Match\n", "~/.ssh/config:1: 'Match' needs a criterion"},
      {"Match host\n", "~/.ssh/config:1: 'Match host' needs an argument"},
      {"Match color red\n", "~/.ssh/config:1: unsupported 'Match' criterion 'color'"},
      {"User \"a\n", "~/.ssh/config:1: unterminated quote"},
      {"IdentityFile /k/%C\n", "~/.ssh/config:1: unknown token '%C' in 'IdentityFile'"},
      {"HostName %p.x\n", "~/.ssh/config:1: unknown token '%p' in 'HostName'"},
      {"ConnectTimeout soon\n", "~/.ssh/config:1: bad time 'soon' for 'ConnectTimeout'"},
      {"IdentitiesOnly maybe\n",
       "~/.ssh/config:1: 'IdentitiesOnly' must be yes or no, not 'maybe'"},
      {"\n\nInclude inc\n", "~/.ssh/inc:2: bad port 'x'"},
      {"Include unreadable\n", "open /h/.ssh/unreadable: denied"},
      {"Include loop\n", "~/.ssh/loop:1: 'Include' nested too deeply"},
  };
  for (const Case& c : cases) {
    Files f;
    f.texts["/h/.ssh/config"] = c.text;
    f.texts["/h/.ssh/inc"] = "\nPort x\n";
    // The file includes itself, so the read ends only because nesting is limited.
    f.texts["/h/.ssh/loop"] = "Include loop\n";
    // The entry is needed for glob to find the path; read then fails, and its error is passed on
    // without a file and line in front.
    f.texts["/h/.ssh/unreadable"] = "";
    auto config = SshConfig::read(common::sshConfigSources(std::nullopt, "/h"), f.seam());
    // ASSERT guards the error() call below, which needs a failed result; when it trips, the
    // remaining cases are not run.
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(SshConfig, TildeInASystemFilesIncludeIsAFault) {
  Files f;
  f.texts["/etc/ssh/ssh_config"] = "Include ~/x\n";
  auto config = SshConfig::read(common::sshConfigSources(std::nullopt, "/h"), f.seam());
  ASSERT_FALSE(config.ok());
  // The path appears in full because shown shortens only paths under /h/.
  EXPECT_EQ(config.error(), "/etc/ssh/ssh_config:1: '~' is not allowed in a system file's 'Include'");
}

}  // namespace
