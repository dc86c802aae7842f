#pragma once
// vornx -G: for each target, what vornx will use to reach it, from the command line, then
// ssh_config, then the defaults file, then the built-in defaults. Nothing is contacted.
#include <string>
#include <vector>

#include "common/current_user.hpp"
#include "common/expected.hpp"
#include "common/ssh_config.hpp"
#include "vornx/options.hpp"

namespace vornx {

// OpenSSH's identity files when nothing names one, in its order (ssh -G on Debian 12).
extern const std::vector<std::string> kDefaultIdentityFiles;

// What the run around -G knows: the operator, the settings of both sources, the local host's name.
struct ShowContext {
  common::CurrentUser user;  // the home is the operator's (operatorHome)
  Settings commandLine;      // -l and -K: before ssh_config
  Settings fromFile;         // the defaults file's login and key: after it
  std::string localHost;
  unsigned uid = 0;
};

// The lines of one target ("[user@]host[:port]"), as ssh -G writes the keywords both know:
// "host TARGET", then hostname, user, port, each identityfile, proxyjump, hostkeyalias,
// connecttimeout, identitiesonly, identityagent, userknownhostsfile when set, and
// knownhostsname. A target that cannot be read is an error.
struct ShownTarget {
  std::string text;
  std::vector<std::string> ignored;  // keywords of its blocks that are never followed
};
common::Expected<ShownTarget> showTarget(const std::string& target, const common::SshConfig& config,
                                         const ShowContext& context);

// This machine's name, for %l (empty when it cannot be had).
std::string localHostName();

// The -G run: every target's block, blocks apart by an empty line; the keywords never followed
// named once on standard error. The exit status.
int showConfig(const Options& options, const ShowContext& context);

}  // namespace vornx
