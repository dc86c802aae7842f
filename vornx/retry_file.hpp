#pragma once
// --failed FILE: where the retry list (results/retry.hpp) goes. It is written once the run is
// over and put in place whole (replaced_file.hpp): until then FILE keeps the list it had, which
// is often the very list the run takes its hosts from, whether the run is refused or crashes.
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "vornx/replaced_file.hpp"

namespace vornx {

class RetryFile {
 public:
  // Before anything is asked for or contacted: whether FILE can be written. A new or regular
  // file (through a symbolic link, the file it leads to) is replaced, which needs its directory
  // to be writable; anything else (a terminal, a pipe, /dev/null) is written to as it is.
  static common::Status check(const std::string& path);
  // Just before the run starts: the new file beside FILE is made. FILE is not touched.
  static common::Expected<RetryFile> prepare(const std::string& path);

  // The list, in place of FILE.
  common::Status write(std::string_view text);

 private:
  explicit RetryFile(std::string path) : path_(std::move(path)) {}

  std::string path_;
  std::optional<ReplacedFile> file_;  // unset: FILE is no regular file, written to directly
};

}  // namespace vornx
