/*
 * Turns the options, merged settings and current user into what the host core takes. commandOf
 * settles the command text, hostSettings stores it with the login, limits and credentials, and
 * admissionPlan lists the addresses and how many run in parallel. No state is shared between them,
 * and a failure comes back as text for the operator. Standard input is read only when no command
 * words are given.
 */
#include "vornx/run_plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "common/password.hpp"
#include "common/read_all.hpp"
#include "common/read_file.hpp"
#include "core/duration_limit.hpp"
#include "core/policy.hpp"

namespace vornx {
namespace {

// The same bound as in preflight.cpp, so a key file that passes there is not refused here for its
// size.
constexpr size_t kKeyFileLimit = size_t{1} << 20;
// On standard error, which stays the terminal's when standard output is a pipe or a file.
constexpr std::string_view kPasswordPrompt = "Enter Password: ";

common::Expected<std::string> script(int fd, size_t limit) {
  // Refused at once, as reading a terminal would leave the run waiting for typed input.
  if (::isatty(fd) == 1) {
    return common::Error{"no command: give one after the options, or pipe a script into vornx"};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return common::fileError("stat", "/dev/stdin", errno);
  std::string text;
  // Pipes and sockets report a size of 0, so they are read by their type. An empty file or
  // /dev/null is not read at all and ends in the "empty" error below.
  if (st.st_size > 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    const common::ReadAllStatus read = common::readAll(fd, text, limit);
    if (read.tooLarge) {
      return common::Error{"read /dev/stdin: input too large (a command is at most " +
                           common::limitText(limit) + ")"};
    }
    if (!read.ok()) return common::fileError("read", "/dev/stdin", read.error);
  }
  if (text.empty()) return common::Error{"no command: standard input is empty"};
  return text;
}

}  // namespace

// The host "::1" with port 22 gives "[::1]:22": without brackets the port could not be told from
// the address. A host without a colon goes by its name as it stands.
std::string planAddress(const Target& t) {
  if (t.host.find(':') != std::string::npos) {
    return "[" + t.host + "]:" + std::to_string(t.port);
  }
  return t.name;
}

common::Expected<std::string> commandOf(const std::vector<std::string>& words, int stdinFd,
                                        bool allowRefusedWords, size_t limit) {
  std::string command;
  // No quoting is added: "ls" and "a b" become "ls a b", which the remote shell splits into three
  // words.
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
  // Asks about the words, not the joined text: a single empty word gives an empty command and
  // leaves standard input unread.
  if (words.empty()) {
    auto text = script(stdinFd, limit);
    if (!text) return text;
    command = std::move(*text);
  }
  if (command.find('\0') != std::string::npos) {
    return common::Error{"the command holds a NUL byte, which no SSH server runs"};
  }
  if (!allowRefusedWords) {
    for (std::string_view word : vorn::kCommandBlacklist) {
      // A plain substring search, so a refused word counts inside a longer word or a quoted string
      // too.
      if (command.find(word) != std::string::npos) {
        return common::Error{"the command holds \"" + std::string(word) +
                             "\", which vorn refuses anywhere in a command; --kestrid sends it "
                             "anyway"};
      }
    }
  }
  return command;
}

std::string keyPath(const Settings& merged, const std::string& home) {
  return merged.key ? *merged.key : home + "/.ssh/id_rsa";
}

common::Expected<std::shared_ptr<vorn::HostSettings>> hostSettings(const Options& options,
                                                                   const Settings& merged,
                                                                   const common::CurrentUser& user,
                                                                   std::string command) {
  auto host = std::make_shared<vorn::HostSettings>();
  host->command = std::move(command);
  host->username = merged.login ? *merged.login : user.name;
  host->sshDir = user.homeDir + "/.ssh";
  host->timeout = vorn::limitDuration(merged.timeout.value_or(kDefaultTimeout));
  host->kill = merged.kill.value_or(false);
  // With a typed password the key file is not opened, even when the settings name one.
  if (options.askPassword) {
    auto password = common::ReadPassword(kPasswordPrompt, STDERR_FILENO);
    if (!password) return common::Error{password.error()};
    host->credentials = vorn::Credentials::typedPassword(std::move(*password));
  } else {
    // The bytes are handed on unparsed; whether they hold a usable key is what keyProblems checks.
    auto key =
        common::readBoundedFile(keyPath(merged, user.homeDir), kKeyFileLimit, "a private key");
    if (!key) return common::Error{key.error()};
    host->credentials = vorn::Credentials::keyBytes(std::move(*key));
  }
  return host;
}

vorn::AdmissionPlan admissionPlan(const std::vector<Target>& targets, const Settings& merged) {
  vorn::AdmissionPlan plan;
  plan.addresses.reserve(targets.size());
  // Addresses keep the order of the targets, duplicates included.
  for (const Target& t : targets) plan.addresses.push_back(planAddress(t));
  plan.parallel = merged.parallel.value_or(kDefaultParallel);
  return plan;
}

}  // namespace vornx
