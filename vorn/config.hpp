#pragma once
// The run record and its assembly from the parsed command line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/current_user.hpp"
#include "common/expected.hpp"
#include "core/admission_plan.hpp"
#include "core/host_settings.hpp"
#include "vorn/options.hpp"
#include "vorn/report_options.hpp"

namespace vorn {

// Made once by initVorn. Each part goes to its user as it is: the hosts' settings
// to every host, the admission plan to the engine, the report options to the report.
struct RunRecord {
  // Complete once readKnownHosts has filled in the user's known_hosts.
  std::shared_ptr<HostSettings> host;
  AdmissionPlan admission;
  ReportOptions report;
};

// The run record for the options given on the command line; the error text is the process's
// message when it cannot be made.
common::Expected<std::unique_ptr<RunRecord>> initVorn(const Options& opts);

// Reads the user's ~/.ssh/known_hosts into the hosts' settings, once for the whole run. A large
// file takes a while, so the run does it after it has blocked the signals that cancel it: a
// signal meanwhile cancels the run instead of killing the process without a report.
void readKnownHosts(HostSettings& host);

// Shown before the password is read (-a).
inline constexpr std::string_view kPasswordPrompt = "Enter Password: ";

inline constexpr size_t kKeyFileLimit = size_t{1} << 20;
// Far above any real hosts file (a million hosts) or script (an SSH server takes a command of at
// most a few hundred KiB in one request), and far below what would exhaust memory.
inline constexpr size_t kHostsFileLimit = size_t{64} << 20;
inline constexpr size_t kCommandLimit = size_t{16} << 20;

// The process's side of initVorn: where the command may come from, who is running, how a
// password is asked for. initVorn(opts) uses the real ones (systemSeams()).
struct ConfigSeams {
  int stdinFd = 0;
  std::function<common::Expected<common::CurrentUser>()> lookupUser;
  std::function<common::Expected<std::string>()> readPassword;
  // A key file longer than this is refused; real keys are a few KiB.
  size_t keyFileLimit = kKeyFileLimit;
  size_t hostsFileLimit = kHostsFileLimit;
  size_t commandLimit = kCommandLimit;  // of a command read from standard input
};
ConfigSeams systemSeams();
common::Expected<std::unique_ptr<RunRecord>> initVorn(const Options& opts,
                                                      const ConfigSeams& seams);

// The command text for the chosen interpreter: "perl" and "python" wrap the script in a
// here-document for that interpreter, "shell" with parameters passes them to bash; any
// other value (compared exactly) leaves the script unchanged.
std::string wrapCommand(const std::string& script, const std::string& interpreter,
                        const std::vector<std::string>& params);

// `s` in double quotes for the remote shell: "$", "`", "\"" and "\\" get a backslash, every
// other byte stays as it is, so the shell sees exactly the bytes of `s`.
std::string shellQuote(const std::string& s);

}  // namespace vorn
