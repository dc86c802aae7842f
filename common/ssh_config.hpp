#pragma once
// An ssh_config reader of our own: the files OpenSSH's client reads, parsed once per run, and
// for one target the settings ssh would use (ssh -G is the reference). Only the keywords below
// are honoured; those that loosen host-key checks or run a program are named in
// `SshSettings::ignored`, never followed; all others are skipped without a word.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace common {

// A file's bytes are bounded like the other files of a run's configuration.
inline constexpr size_t kSshConfigFileLimit = size_t{64} << 20;
// OpenSSH's limit on Include nesting.
inline constexpr int kSshConfigMaxDepth = 16;

// How the reader reaches files; tests give it a map.
struct SshConfigFiles {
  // A file's text; nothing when it does not exist; an error when it cannot be read.
  std::function<Expected<std::optional<std::string>>(const std::string& path)> read;
  // The paths a glob pattern names, sorted; none when nothing matches.
  std::function<std::vector<std::string>(const std::string& pattern)> glob;
  // The path as messages show it ("~/.ssh/config").
  std::function<std::string(const std::string& path)> shown;
  std::string home;       // what "~" stands for, and ~/.ssh for a user file's relative Include
  std::string systemDir;  // where a system file's relative Include is found: /etc/ssh
};

// The files of the machine itself, under `home`.
SshConfigFiles systemSshConfigFiles(std::string home);

// One file to read: `user` for ~/.ssh/config and a file named with -F, not for the system's.
struct SshConfigSource {
  std::string path;
  bool user = true;
  bool mustExist = false;  // -F FILE: a file that is not there is an error
};

// Which files are read: -F FILE alone, "-F none" none, else ~/.ssh/config then the system's.
std::vector<SshConfigSource> sshConfigSources(const std::optional<std::string>& dashF,
                                              const std::string& home);

// What the resolution of a target starts from.
struct SshQuery {
  std::string host;                 // as the target writes it
  std::optional<std::string> user;  // given on the command line or in the target: wins
  std::optional<uint16_t> port;     // the same
  std::string fallbackUser;         // %r and Match user when neither the target nor a file names one
  std::string localUser;            // %u, Match localuser
  std::string localHost;            // %l
  std::string home;                 // %d, "~"
  unsigned uid = 0;                 // %i
};

// The settings for one target, each from the first place that gives it.
struct SshSettings {
  std::string hostName;                    // HostName with %h, else the host; in lower case
  std::optional<std::string> user;         // target, then files
  std::optional<uint16_t> port;            // target, then files
  std::vector<std::string> identityFiles;  // every file's, in order, "~" and tokens expanded
  std::optional<bool> identitiesOnly;
  std::optional<std::string> identityAgent;
  std::vector<std::string> userKnownHostsFiles;
  std::optional<std::string> hostKeyAlias;
  std::optional<int64_t> connectTimeout;  // seconds
  std::optional<std::string> proxyJump;   // absent for "none"
  std::vector<std::string> ignored;       // keywords met that are never honoured, first met first
};

struct SshConfigParts;  // the parsed blocks and their index

class SshConfig {
 public:
  SshConfig();
  ~SshConfig();
  SshConfig(SshConfig&&) noexcept;
  SshConfig& operator=(SshConfig&&) noexcept;

  // Reads every source in order, with their Includes. A bad line is an error naming its file
  // and line ("~/.ssh/config:3: bad port '0'").
  static Expected<SshConfig> read(const std::vector<SshConfigSource>& sources,
                                  const SshConfigFiles& files);

  // Flat in cost: Host lines of plain names are found through a map, only the others walked.
  SshSettings resolve(const SshQuery& query) const;

 private:
  std::unique_ptr<SshConfigParts> parts_;
};

}  // namespace common
