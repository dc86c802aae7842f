#pragma once
// The command line of vorn-report.
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace vornreport {

struct Options {
  std::vector<std::string> inputs;  // "-" is standard input; none means standard input
  bool allRuns = false;
  bool summaryOnly = false;
  std::string failedFile;
  std::string splitDir;
  bool overwrite = false;
  std::string timelineFile;
  bool help = false;
  bool version = false;
};

extern const char* const kHelp;

common::Expected<Options> parseOptions(const std::vector<std::string>& args);

}  // namespace vornreport
