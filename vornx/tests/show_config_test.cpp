/*
 * Checks the settings shown for one target, merged from several sources. configOf builds an
 * ssh_config from a string, keyAndLogin builds the settings of the command line or the defaults
 * file, and showTarget combines them with a ShowContext. The whole output is compared, so the
 * order of lines counts too.
 */
#include "vornx/show_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace vornx {
namespace {

common::SshConfig configOf(const std::string& text) {
  common::SshConfigFiles files;
  // Whatever path is asked for, the same text is returned, and glob finds nothing, so no real
  // configuration is read. The text is captured by copy and does not depend on the parameter.
  files.read = [text](const std::string&) -> common::Expected<std::optional<std::string>> {
    return std::optional<std::string>(text);
  };
  files.glob = [](const std::string&) { return std::vector<std::string>{}; };
  files.shown = [](const std::string& p) { return p; };
  files.home = "/h";
  auto config = common::SshConfig::read({{"/cfg", true, true}}, files);
  EXPECT_TRUE(config.ok());
  return std::move(*config);
}

// The command line, then ssh_config, then the defaults file, then the built-in defaults.
// Settings with only a key and a login, the rest unset.
Settings keyAndLogin(std::optional<std::string> key, std::optional<std::string> login) {
  Settings s;
  s.key = std::move(key);
  s.login = std::move(login);
  return s;
}

TEST(ShowTarget, Precedence) {
  const common::SshConfig config =
      configOf("Host cfg\n User fromconfig\n Port 2200\n IdentityFile ~/.ssh/cfgkey\n"
               " HostKeyAlias alias\n ProxyJump jump\n");
  // What the target itself says wins: t@cfg beats the login cli, and cfg:22 beats Port 2200. A
  // command line key goes before the configured one, whereas the defaults file's key is used only
  // if ssh_config names none. The known hosts name is the alias, bare for port 22 and [alias]:2200
  // otherwise.
  struct Case {
    std::string target;
    Settings commandLine, fromFile;
    std::string lines;
  } cases[] = {
      {"plain", {}, {}, "host plain\nhostname plain\nuser me\nport 22\n"
       "identityfile /h/.ssh/id_rsa\nidentityfile /h/.ssh/id_ecdsa\n"
       "identityfile /h/.ssh/id_ecdsa_sk\nidentityfile /h/.ssh/id_ed25519\n"
       "identityfile /h/.ssh/id_ed25519_sk\nidentityfile /h/.ssh/id_xmss\n"
       "identityfile /h/.ssh/id_dsa\nknownhostsname plain\n"},
      {"plain", {}, keyAndLogin("/f/key", "fileuser"),
       "host plain\nhostname plain\nuser fileuser\nport 22\nidentityfile /f/key\n"
       "knownhostsname plain\n"},
      {"cfg", {}, keyAndLogin("/f/key", "fileuser"),
       "host cfg\nhostname cfg\nuser fromconfig\nport 2200\nidentityfile /h/.ssh/cfgkey\n"
       "proxyjump jump\nhostkeyalias alias\nknownhostsname [alias]:2200\n"},
      {"cfg:22", keyAndLogin("~/k", "cli"), {},
       "host cfg:22\nhostname cfg\nuser cli\nport 22\nidentityfile /h/k\n"
       "identityfile /h/.ssh/cfgkey\nproxyjump jump\nhostkeyalias alias\nknownhostsname alias\n"},
      {"t@cfg", keyAndLogin(std::nullopt, "cli"), {},
       "host t@cfg\nhostname cfg\nuser t\nport 2200\nidentityfile /h/.ssh/cfgkey\n"
       "proxyjump jump\nhostkeyalias alias\nknownhostsname [alias]:2200\n"},
  };
  for (const Case& c : cases) {
    // "me" and "/h" are the user and home that the built-in defaults and ~ paths resolve to.
    const ShowContext context{{"me", "/h"}, c.commandLine, c.fromFile, "box", 1000};
    auto shown = showTarget(c.target, config, context);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(shown->text, c.lines) << c.target;
  }
}

}  // namespace
}  // namespace vornx
