#include "common/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace common {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n == 0) return false;  // a destination that takes nothing would loop forever
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The flag belongs to the open file, which the parent may share: it is not ours to
    // clear, so we wait for room instead. A reader that went away shows as POLLERR, and the
    // next write then reports it.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR && errno != EAGAIN) return false;
    }
    if (p.revents & POLLNVAL) return false;
  }
  return true;
}

}  // namespace common
