#pragma once
// Everything one host needs, shared read-only by every host of the run.
#include <chrono>
#include <memory>
#include <string>

#include "common/known_hosts.hpp"
#include "common/secret.hpp"

namespace vorn {

struct HostSettings {
  ~HostSettings() { common::wipe(password); }

  std::string command;
  std::string username;
  std::string password;
  std::shared_ptr<const std::string> privateKey;
  std::chrono::nanoseconds timeout{0};
  bool smart = false;
  bool disableColor = false;
  bool kill = false;
  bool async = false;
  std::string sshDir;
  const common::KnownHostsFile* knownHosts = nullptr;
};

}  // namespace vorn
