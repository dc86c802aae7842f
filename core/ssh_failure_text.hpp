#pragma once
// The texts a failed SSH stage leaves in a host's record. Each starts "ssh: handshake failed: ".
#include <string>
#include <string_view>
#include <vector>

#include "common/known_hosts.hpp"

namespace vorn {

inline constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";

// Rewrites libssh's error texts into the cause shown after "ssh: handshake failed: ".
std::string handshakeCause(const std::string& libsshError);

// The cause when the server accepts none of the methods tried, in the order tried.
std::string noMethodsLeftCause(const std::vector<std::string>& tried);

// The cause for a failed host-key check (any verdict but Match), naming the problem, the host
// (as looked up: "[host]:port" unless the port is 22) and the file.
std::string hostKeyFailureText(common::KnownHosts::Verdict v, std::string_view host, int port,
                               bool fileMissing, std::string_view path);
// The same, adding why a missing file could not be read.
std::string hostKeyFailureText(common::KnownHosts::Verdict v, std::string_view host, int port,
                               const common::KnownHostsFile& file);

}  // namespace vorn
