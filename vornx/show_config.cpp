/*
 * Resolves each target to the settings a connection would use and prints them as keyword lines.
 * showConfig reads the ssh_config sources once and hands the result to showTarget for each target,
 * which builds a query from the target and the context, resolves it and fills what is still unset
 * from fallbacks. The text of all targets is gathered before anything goes to standard output, so
 * one bad target leaves it empty and the status is kUnusable.
 */
#include "vornx/show_config.hpp"

#include <unistd.h>

#include <algorithm>

#include "common/write_all.hpp"
#include "vornx/app.hpp"
#include "vornx/home_path.hpp"
#include "vornx/targets.hpp"

namespace vornx {

// Kept with the tilde because the home directory is known only at run time; showTarget expands
// these, and only when no other source has named a key.
const std::vector<std::string> kDefaultIdentityFiles = {
    "~/.ssh/id_rsa",     "~/.ssh/id_ecdsa", "~/.ssh/id_ecdsa_sk", "~/.ssh/id_ed25519",
    "~/.ssh/id_ed25519_sk", "~/.ssh/id_xmss", "~/.ssh/id_dsa"};

common::Expected<ShownTarget> showTarget(const std::string& target,
                                         const common::SshConfig& config,
                                         const ShowContext& context) {
  common::SshQuery query;
  std::string rest = target;
  // The last '@' splits, so "a@b@db" gives the user "a@b" and leaves "db" to be expanded.
  if (const size_t at = target.rfind('@'); at != std::string::npos) {
    query.user = target.substr(0, at);
    rest = target.substr(at + 1);
  }
  // A budget of 2 is enough to tell one host from several: "db[1-2]" gives two targets and is
  // refused by the size check.
  auto expanded = expandList(rest, "vornx -G: ", 2);
  if (!expanded) return common::Error{expanded.error()};
  if (expanded->size() != 1) {
    return common::Error{"-G takes one host per target, not '" + target + "'"};
  }
  const Target& t = expanded->front();
  query.host = t.host;
  // A port is written when the entry is more than its host ("db:22", "[::1]:22").
  if (t.name != t.host) query.port = t.port;
  // A user written in the target comes before -l. The fallback user travels separately and is used
  // below when resolving yields no user.
  if (!query.user) query.user = context.commandLine.login;
  query.fallbackUser = context.fromFile.login.value_or(context.user.name);
  query.localUser = context.user.name;
  query.localHost = context.localHost;
  query.home = context.user.homeDir;
  query.uid = context.uid;
  common::SshSettings s = config.resolve(query);

  const std::string& home = context.user.homeDir;
  // The order of this list is the order printed: the -K key, then those of ssh_config without
  // repeats. The two later sources are consulted only while the list is still empty, so they never
  // add to keys already named.
  std::vector<std::string> keys;
  if (context.commandLine.key) keys.push_back(expandTilde(*context.commandLine.key, home));
  for (std::string& k : s.identityFiles) {
    if (k != "none" && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  if (keys.empty() && context.fromFile.key) keys.push_back(*context.fromFile.key);
  if (keys.empty()) {
    for (const std::string& k : kDefaultIdentityFiles) keys.push_back(expandTilde(k, home));
  }
  const std::string user = s.user.value_or(query.fallbackUser);
  const uint16_t port = s.port.value_or(22);
  const std::string alias = s.hostKeyAlias.value_or(s.hostName);

  std::string out = "host " + target + "\nhostname " + s.hostName + "\nuser " + user +
                    "\nport " + std::to_string(port) + "\n";
  for (const std::string& k : keys) out += "identityfile " + k + "\n";
  if (s.proxyJump) out += "proxyjump " + *s.proxyJump + "\n";
  if (s.hostKeyAlias) out += "hostkeyalias " + *s.hostKeyAlias + "\n";
  if (s.connectTimeout) out += "connecttimeout " + std::to_string(*s.connectTimeout) + "\n";
  if (s.identitiesOnly) out += std::string("identitiesonly ") + (*s.identitiesOnly ? "yes\n" : "no\n");
  if (s.identityAgent) out += "identityagent " + *s.identityAgent + "\n";
  if (!s.userKnownHostsFiles.empty()) {
    out += "userknownhostsfile";
    for (const std::string& f : s.userKnownHostsFiles) out += " " + f;
    out += "\n";
  }
  // Port 22 leaves the name bare; another port gives the bracketed form known_hosts uses, so "db"
  // with port 2222 becomes "[db]:2222".
  out += "knownhostsname " + (port == 22 ? alias : "[" + alias + "]:" + std::to_string(port)) +
         "\n";
  return ShownTarget{std::move(out), std::move(s.ignored)};
}

std::string localHostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if gethostname cuts
  // it short without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int showConfig(const Options& options, const ShowContext& context) {
  const common::SshConfigFiles files = common::systemSshConfigFiles(context.user.homeDir);
  auto config = common::SshConfig::read(
      common::sshConfigSources(options.sshConfig, context.user.homeDir), files);
  if (!config) {
    (void)common::writeAll(STDERR_FILENO, "vornx: " + config.error() + "\n");
    return kUnusable;
  }
  std::string out;
  std::vector<std::string> ignored;
  for (const std::string& target : options.command) {
    auto shown = showTarget(target, *config, context);
    if (!shown) {
      (void)common::writeAll(STDERR_FILENO, "vornx: " + shown.error() + "\n");
      return kUnusable;
    }
    if (!out.empty()) out += "\n";
    out += shown->text;
    for (std::string& name : shown->ignored) {
      // Several targets may report the same keyword; it is kept once, where first seen.
      if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) {
        ignored.push_back(std::move(name));
      }
    }
  }
  if (!ignored.empty()) {
    std::string names;
    for (const std::string& name : ignored) names += (names.empty() ? "" : ", ") + name;
    (void)common::writeAll(STDERR_FILENO,
                           "vornx: ssh_config: not followed (vornx never runs a program from it "
                           "nor loosens host-key checks): " + names + "\n");
  }
  return common::writeAll(STDOUT_FILENO, out) ? kAllSucceeded : kUnusable;
}

}  // namespace vornx
