#pragma once
// The checks before any connection: what would make every host fail, or a host fail for a reason
// the operator can fix now, is told once, with what to do, and the run does not start.
#include <string>
#include <vector>

#include "common/known_hosts.hpp"
#include "vornx/defaults_file.hpp"
#include "vornx/host_pattern.hpp"

namespace vornx {

struct PreflightPaths {
  std::string home;        // the operator's home: where the default key is, "~" in messages
  std::string knownHosts;  // the file host keys are checked against
};

// One problem, its text ready to print (several lines for some).
struct Problem {
  std::string text;
  bool operator==(const Problem&) const = default;
};

// The key file (the 'key' setting, else ~/.ssh/id_rsa as vorn takes) cannot be used: missing,
// unreadable, passphrase protected, a public key, an unknown or unsupported format. Read by
// vorn's own key reader (common/keys.hpp).
std::vector<Problem> keyProblems(const Settings& settings, const PreflightPaths& paths);

// The targets without a usable host key in the known_hosts file, looked up as vorn looks them
// up (common/known_hosts.hpp: "[host]:port" for a port other than 22, hashed lines), listed as
// folded ranges, with those whose only keys are marked @revoked named apart, and how to add
// their keys after checking them. No problem when every target has a key.
std::vector<Problem> hostKeyProblems(const std::vector<Target>& targets,
                                     const PreflightPaths& paths);
// The same against a file read already (paths.knownHosts names it in the text): a run reads it
// once for the check and for its hosts, and the targets' lines found here are kept in it
// (KnownHosts::listings), so that the hosts' own checks do not look for them again.
std::vector<Problem> hostKeyProblems(const std::vector<Target>& targets,
                                     const common::KnownHostsFile& file,
                                     const PreflightPaths& paths);

// Groups that the hosts file (the 'hosts' setting) does not have, or no hosts file to have them.
std::vector<Problem> groupProblems(const std::vector<std::string>& groups, const Settings& settings,
                                   const PreflightPaths& paths);

// All of the above, in that order; empty when the run may start.
std::vector<Problem> preflight(const Settings& settings, const std::vector<std::string>& groups,
                               const std::vector<Target>& targets, const PreflightPaths& paths);

}  // namespace vornx
