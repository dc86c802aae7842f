/*
 * Writes a whole text to a descriptor or file and turns a failed system call into an error naming
 * the target.
 */
#include "report/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd.hpp"

namespace vornreport {

common::Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before any byte was written: try the same rest again.
      if (errno == EINTR) continue;
      return common::Error{name + ": " + std::strerror(errno)};
    }
    // write may take fewer bytes than asked.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

common::Status writeFile(const std::string& path, std::string_view data) {
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return common::Error{path + ": " + std::strerror(errno)};
  if (auto st = writeAll(fd.get(), data, path); !st) return st;
  // Closed by hand because some errors show only at close.
  if (::close(fd.release()) != 0) return common::Error{path + ": " + std::strerror(errno)};
  return {};
}

}  // namespace vornreport
