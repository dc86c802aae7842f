#pragma once
// The run record and its assembly from the parsed command line.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "vorn/cli.hpp"

namespace vorn {

enum class resultType : uint8_t { resultDefault = 0, resultSuccess = 1, resultFailure = 2 };

// Read-only once initVorn has returned; shared by every task of the run.
struct vorn {
  std::string command;
  std::vector<std::string> addresses;
  std::string username;
  std::string password;
  // Raw bytes of the key file, shared read-only by every host.
  std::shared_ptr<const std::string> privateKey = std::make_shared<const std::string>();
  int64_t timeout = 0;
  int64_t interval = 0;
  int64_t parallelNumber = 0;
  ::vorn::resultType resultType = ::vorn::resultType::resultDefault;
  bool jsonFmt = false;
  bool smart = false;
  bool disableColor = false;
  bool kill = false;
  bool async = false;
  bool oneLine = false;
  bool quiet = false;
  bool displayDT = false;
  // Destination of the report: standard output (fd 1) or the opened output file.
  common::UniqueFd outWriter;
  // Home directory of the current user; holds .ssh/known_hosts.
  std::string homeDir;
};

common::Expected<std::unique_ptr<vorn>> initVorn(const Context& ctx);

// The command text for the chosen interpreter (see the option table).
std::string wrapCommand(const std::string& script, const std::string& interpreter,
                        const std::vector<std::string>& params);

}  // namespace vorn
