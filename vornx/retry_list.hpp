#pragma once
// --failed FILE: the hosts that failed, one per line, as vornx -w @FILE and vorn -h read them
// back. The list is written once the run is over and put in place whole (replaced_file.hpp):
// until then FILE keeps the list it had, which is often the very list the run takes its hosts
// from, whether the run is refused, interrupted or crashes.
#include <optional>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "results/record.hpp"
#include "vornx/replaced_file.hpp"

namespace vornx {

class RetryList {
 public:
  // Before anything is asked for or contacted: whether FILE can be written. A new or regular
  // file (through a symbolic link, the file it leads to) is replaced, which needs its directory
  // to be writable; anything else (a terminal, a pipe, /dev/null) is written to as it is.
  static common::Status check(const std::string& path);
  // Just before the run starts: the new file beside FILE is made. FILE is not touched.
  static common::Expected<RetryList> prepare(const std::string& path);

  // The failed hosts of `records`, in place of FILE.
  common::Status write(const std::vector<results::Record>& records);

 private:
  explicit RetryList(std::string path) : path_(std::move(path)) {}

  std::string path_;
  std::optional<ReplacedFile> file_;  // unset: FILE is no regular file, written to directly
};

}  // namespace vornx
