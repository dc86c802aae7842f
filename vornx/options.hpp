#pragma once
// vornx's command line: options first, then the command's words (or none: a script on standard
// input). Parsing is pure: the text in, the options or a usage error out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "vornx/defaults_file.hpp"
#include "vornx/targets.hpp"

namespace vornx {

enum class OutputForm : uint8_t {
  fold,   // at the end, identical results once under their folded hosts
  lines,  // -L: "HOST: line" as lines arrive
  json,   // --json: one object per host as it finishes
};

struct Options {
  TargetChoice targets;  // hostsFile empty unless -h was given
  Settings settings;     // what the command line sets; merged over the defaults file
  bool askPassword = false;
  bool allowRefusedWords = false;  // --kestrid
  bool check = false;
  OutputForm form = OutputForm::fold;
  bool diff = false;
  std::string outdir;
  bool overwrite = false;
  std::string failedFile;
  bool showConfig = false;                // -G: the settings of each target (the words), no run
  std::optional<std::string> sshConfig;  // -F: the one ssh_config file, or "none"
  bool help = false;
  bool version = false;
  std::vector<std::string> command;  // the words after the options
};

common::Expected<Options> parseOptions(const std::vector<std::string>& args);

// The same checks for the defaults file's values, once merged: -p and -t in range.
common::Status checkLimits(const Settings& merged);

extern const std::string_view kHelp;

}  // namespace vornx
