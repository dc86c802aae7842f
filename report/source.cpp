#include "report/source.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vornreport {

bool ByteSource::fill() {
  if (!readError_.empty()) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    readError_ = std::strerror(errno);
    return false;
  }
}

}  // namespace vornreport
