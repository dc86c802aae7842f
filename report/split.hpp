#pragma once
// --split DIR: each host's output in a file of its own, named after the address, and one index
// of every host's outcome.
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "results/outputs.hpp"
#include "results/record.hpp"

namespace vornreport {

// Each host's file is named by hostset::safeName; an address seen again in the same report
// (several runs) gets "~2", "~3", ... after its name. The index's name is one safeName never
// gives: it writes "%" only before two upper-case hexadecimal digits, or alone.
inline constexpr std::string_view kIndexName = "%index";

struct SplitFile {
  std::string name;
  std::string_view text;  // what the host printed (a view into the OutputTable)
  bool written;           // false: vorn's own text stands in the record instead; no file
};

struct SplitPlan {
  std::vector<SplitFile> files;  // in record order
  // One line per host, in record order: its file name, a tab and its outcome; when it has no
  // file, a tab and vorn's text as a quoted literal follow.
  std::string index;
};

// The files to write, or why they cannot be: a name too long for the system.
common::Expected<SplitPlan> planSplit(const std::vector<results::Record>& records,
                                      const results::OutputTable& outputs);

// DIR, opened once the planned files may be written: made when missing (one level), refused
// when any planned name (a host's, with or without a file, or the index's) exists already unless
// `overwrite`, and with `overwrite` when one of them is anything but a regular file (a symbolic
// link, a FIFO, a directory, a device).
struct SplitTarget {
  std::string dir;
  common::UniqueFd fd;
  bool overwrite;
};
common::Expected<SplitTarget> openSplitDir(const std::string& dir, const SplitPlan& plan,
                                           bool overwrite);

// Writes the files, never following a symbolic link inside DIR, then the index. With
// `overwrite`, a file left under the name of a host that has no file now is removed: it would
// pass for that host's output.
common::Status writeSplit(const SplitTarget& target, const SplitPlan& plan);

}  // namespace vornreport
