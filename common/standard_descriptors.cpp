#include "common/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace common {

Status openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: `fd` itself, since those below it are open by now.
    int got = ::open("/dev/null", O_RDWR);
    if (got < 0) return osError("open /dev/null", errno);
    if (got != fd) {
      ::close(got);
      return Error{"open /dev/null: descriptor " + std::to_string(fd) + " not taken"};
    }
  }
  return {};
}

}  // namespace common
