#include "vornx/stream_writer.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vornx {
namespace {

// How long one wait for room lasts before vornx looks again whether it was interrupted.
constexpr std::chrono::milliseconds kLookEvery{100};

bool mayWait(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(fd) == 1;
}

}  // namespace

std::optional<Interruption::Clock::time_point> Interruption::deadline() {
  if (!deadline_ && signalled_ && signalled_()) deadline_ = Clock::now() + kInterruptGrace;
  return deadline_;
}

StreamWriter::StreamWriter(int fd, Interruption& interruption)
    : fd_(fd), waits_(mayWait(fd)), interruption_(interruption) {}

void StreamWriter::giveUp(int error) {
  open_ = false;
  error_ = error;
}

bool StreamWriter::write(std::string_view data) {
  while (open_ && !data.empty()) {
    std::chrono::milliseconds wait = kLookEvery;
    if (const auto deadline = interruption_.deadline()) {
      const auto left = *deadline - Interruption::Clock::now();
      if (left <= Interruption::Clock::duration::zero()) {
        giveUp(0);
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    if (waits_) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR && errno != EAGAIN) {
        giveUp(errno);
        break;
      }
      if (ready <= 0) continue;
      if (p.revents & POLLNVAL) {
        giveUp(EBADF);
        break;
      }
      // POLLERR (the reader went away) is reported by the write itself, as EPIPE.
    }
    // Room for PIPE_BUF bytes at least once a pipe polls writable: a slice that size never
    // blocks, so an interruption is noticed however slowly the reader takes.
    const size_t size = waits_ ? std::min(data.size(), size_t{PIPE_BUF}) : data.size();
    const ssize_t n = ::write(fd_, data.data(), size);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waits_ = true;  // left non-blocking by whoever started us: wait for room as for a pipe
    } else if (n < 0 && errno != EINTR) {
      giveUp(errno);
    } else if (n == 0) {
      giveUp(EIO);  // a destination that takes nothing would be written to forever
    }
  }
  return data.empty();
}

}  // namespace vornx
