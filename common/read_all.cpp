#include "common/read_all.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/secret.hpp"

namespace common {

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kMaxRead = size_t{64} * 1024;

}  // namespace

ReadAllStatus readAll(int fd, std::string& out, size_t limit) {
  const size_t start = out.size();
  // Room for the whole input when its size is known, and one byte more, so that end of input
  // is seen without growing; else a first block.
  size_t expected = kBlock;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > limit) {
      wipe(out);
      return {0, true};
    }
    expected = static_cast<size_t>(st.st_size) + 1;
  }
  reserveSecret(out, expected);
  for (;;) {
    if (out.size() == out.capacity()) reserveSecret(out, kBlock);
    const size_t used = out.size();
    // One byte past the limit tells an input of exactly `limit` bytes from a longer one. The
    // room is filled before the read, so it is kept to what one read can be expected to give.
    const size_t room = std::min({out.capacity() - used, limit + 1 - (used - start), kMaxRead});
    out.resize(used + room);
    const ssize_t n = ::read(fd, out.data() + used, room);
    out.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
    if (out.size() - start > limit) {
      wipe(out);
      return {0, true};
    }
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    const int err = errno;
    wipe(out);
    return {err, false};
  }
}

std::string limitText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace common
