#pragma once
// OpenSSH's "%" tokens and "~" in paths of ssh_config (IdentityFile, UserKnownHostsFile,
// IdentityAgent): checked when the file is read, expanded for each target.
#include <optional>
#include <string>
#include <string_view>

namespace common {

struct TokenValues {
  std::string home;          // %d and a leading "~"
  std::string hostName;      // %h
  std::string uid;           // %i
  std::string hostKeyAlias;  // %k: HostKeyAlias, else the host as written
  std::string localHost;     // %l
  std::string originalHost;  // %n
  std::string port;          // %p
  std::string remoteUser;    // %r
  std::string localUser;     // %u
};

// The first token of `text` that is not one of those above (or "%%"), as "%C"; nothing when
// every one is known. A "%" at the end is reported as "%".
std::optional<std::string> unknownToken(std::string_view text);

// `text` with "~/" (or a lone "~") at its start and every token replaced; unknown tokens are kept
// as written (unknownToken refuses them when the file is read).
std::string expandPath(std::string_view text, const TokenValues& values);

}  // namespace common
