#pragma once
// The command line as the parser hands it over: one typed field per option.
#include <cstdint>
#include <string>
#include <vector>

#include "core/policy.hpp"

namespace vorn {

// A field holds its option's initial value until the command line sets it. The help screen
// shows these initial values, so they are written here only.
struct Options {
  std::vector<std::string> args;  // positional arguments, the first being the command

  std::string hostsFile;
  std::string hostsString;
  std::string user;
  int64_t parallelNumber = vorn::VORNThreads;
  int64_t interval = 0;
  int64_t timeout = vorn::VORNTimeout;
  bool timeoutKill = false;
  bool askpass = false;
  std::string keyFile;
  bool async = false;
  bool resultSuccess = false;
  bool resultFailure = false;
  bool smartOutput = false;
  bool disableColor = false;
  bool json = false;
  bool oneLine = false;
  bool quiet = false;
  bool kestrid = false;  // hidden: lifts the blacklist
  std::string interpreter = "shell";
  std::vector<std::string> params;
  bool datetime = false;
  std::vector<std::string> group;
  std::string outfile;
  bool help = false;
  bool version = false;

  // The command given on the command line; empty when none is (it then comes from stdin).
  std::string firstArg() const { return args.empty() ? std::string() : args.front(); }

  bool operator==(const Options&) const = default;
};

}  // namespace vorn
