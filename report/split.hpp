#pragma once
// --split DIR: each host's output in a file of its own, named after the address.
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "report/outputs.hpp"
#include "report/record.hpp"

namespace vornreport {

// A file name for the address that cannot leave the directory and that no other address gets:
// letters, digits and "-_.:@+" stay, every other byte (the "/" above all) becomes %XX, and so
// does a leading "." (no hidden files, no "." or ".."). An address seen again in the same report
// (several runs) gets "~2", "~3", ... after its name.
std::string safeName(std::string_view address);

struct SplitFile {
  std::string name;
  uint32_t output;
};

// The files to write, in record order, or why they cannot be: a name too long for the system.
common::Expected<std::vector<SplitFile>> planSplit(const std::vector<Record>& records);

// DIR, opened once the planned files may be written: made when missing (one level), refused
// when any planned file exists already unless `overwrite`, and with `overwrite` when one of them
// is anything but a regular file (a symbolic link, a FIFO, a directory, a device).
struct SplitTarget {
  std::string dir;
  common::UniqueFd fd;
  bool overwrite;
};
common::Expected<SplitTarget> openSplitDir(const std::string& dir,
                                           const std::vector<SplitFile>& files, bool overwrite);

// Writes the files, never following a symbolic link inside DIR.
common::Status writeSplit(const SplitTarget& target, const std::vector<SplitFile>& files,
                          const OutputTable& outputs);

}  // namespace vornreport
