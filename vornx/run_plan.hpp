#pragma once
// What a run of vornx needs, made from its options and the defaults file: the command to send,
// the addresses in the host core's form, the hosts' settings.
#include <memory>
#include <string>
#include <vector>

#include "common/current_user.hpp"
#include "common/expected.hpp"
#include "core/admission_plan.hpp"
#include "core/host_settings.hpp"
#include "vornx/defaults_file.hpp"
#include "vornx/host_pattern.hpp"
#include "vornx/options.hpp"

namespace vornx {

// As vorn bounds a command read from standard input: an SSH server takes a few hundred KiB.
inline constexpr size_t kCommandLimit = size_t{16} << 20;
inline constexpr int64_t kDefaultParallel = 200;
inline constexpr int64_t kDefaultTimeout = 60;

// The target as the host core's address: "host" or "host:port", a bare IPv6 address bracketed
// with its port ("[::1]:22"), so that vorn -h reads a retry list of them back as well.
std::string planAddress(const Target& t);

// The command: the words joined by spaces, else a script from `stdinFd` (a pipe or a non-empty
// file; not a terminal). Refused when it holds a NUL byte, or one of vorn's refused words unless
// `allowRefusedWords`: the message names the word and the option that sends it anyway.
common::Expected<std::string> commandOf(const std::vector<std::string>& words, int stdinFd,
                                        bool allowRefusedWords, size_t limit = kCommandLimit);

// The key file the settings name, else ~/.ssh/id_rsa.
std::string keyPath(const Settings& merged, const std::string& home);

// Everything of the hosts' settings but the known_hosts file, which the run reads once it has
// blocked the signals that cancel it; the credentials are read here (the key file, or a password
// typed at the terminal with -a).
common::Expected<std::shared_ptr<vorn::HostSettings>> hostSettings(const Options& options,
                                                                   const Settings& merged,
                                                                   const common::CurrentUser& user,
                                                                   std::string command);

vorn::AdmissionPlan admissionPlan(const std::vector<Target>& targets, const Settings& merged);

}  // namespace vornx
