#pragma once
// What every host of a run needs, shared read-only by all of them: the host core's part of a
// run's settings.
#include <chrono>
#include <memory>
#include <string>

#include "common/known_hosts.hpp"
#include "core/credentials.hpp"
#include "core/output_observer.hpp"

namespace vorn {

struct HostSettings {
  std::string command;  // as sent in the exec request
  std::string username;
  Credentials credentials;
  std::chrono::nanoseconds timeout{0};  // each host's deadline from its start
  bool kill = false;                    // "KILL" to the remote command at the deadline
  bool async = false;                   // the host ends once the command has started
  // The user's ~/.ssh, so that libssh never looks up a home by uid.
  std::string sshDir;
  // The user's known_hosts, read once; never null once the settings are made.
  std::shared_ptr<const common::KnownHostsFile> knownHosts;
  // Told of every piece of output as it arrives; not owned, outlives the run. None costs nothing.
  OutputObserver* observer = nullptr;
  // Whether the record keeps what the command wrote. A front end that shows output as it arrives
  // (through the observer) may drop it, so memory stays flat however much the hosts print.
  bool keepOutput = true;
};

}  // namespace vorn
