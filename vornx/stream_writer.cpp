#include "vornx/stream_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vornx {
namespace {

// How long one wait for room lasts before vornx looks again whether it was interrupted.
constexpr std::chrono::milliseconds kLookEvery{100};

}  // namespace

std::optional<Interruption::Clock::time_point> Interruption::deadline() {
  if (!deadline_ && signalled_ && signalled_()) deadline_ = Clock::now() + kInterruptGrace;
  return deadline_;
}

StreamWriter::StreamWriter(int fd, Interruption& interruption)
    : fd_(fd), way_(Way::whole), interruption_(interruption) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    way_ = Way::socket;
  } else if (S_ISFIFO(info.st_mode)) {
    // O_NONBLOCK belongs to the open file, which whoever started us may share: it is not ours
    // to set. A pipe opened anew through /proc is an open file of our own.
    own_.reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                      O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    way_ = own_.valid() ? Way::nonBlocking : Way::slices;
    if (own_.valid()) fd_ = own_.get();
  } else if (::isatty(fd) == 1) {
    way_ = Way::slices;
  }
}

ssize_t StreamWriter::writeSome(std::string_view data) {
  switch (way_) {
    case Way::socket:
      return ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::slices:
      // Room for PIPE_BUF bytes at least once a pipe or terminal polls writable: a slice that
      // size does not block.
      return ::write(fd_, data.data(), std::min(data.size(), size_t{PIPE_BUF}));
    case Way::whole:
    case Way::nonBlocking:
      break;
  }
  return ::write(fd_, data.data(), data.size());
}

void StreamWriter::giveUp(int error) {
  open_ = false;
  error_ = error;
}

bool StreamWriter::write(std::string_view data) {
  using Clock = Interruption::Clock;
  std::optional<Clock::time_point> limit = interruption_.deadline();
  if (limit && Clock::now() >= *limit) limit = Clock::now() + kLastChance;
  while (open_ && !data.empty()) {
    std::chrono::milliseconds wait = kLookEvery;
    if (!limit) limit = interruption_.deadline();
    if (limit) {
      const auto left = *limit - Clock::now();
      if (left <= Clock::duration::zero()) {
        giveUp(0);
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    if (way_ == Way::slices) {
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
    const ssize_t n = writeSome(data);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Full: wait for room, as long as the interruption allows. A file left non-blocking by
      // whoever started us is waited on the same way.
      if (way_ == Way::whole) way_ = Way::nonBlocking;
      pollfd p{fd_, POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(wait.count()));
    } else if (n < 0 && errno != EINTR) {
      giveUp(errno);
    } else if (n == 0) {
      giveUp(EIO);  // a destination that takes nothing would be written to forever
    }
  }
  return data.empty();
}

}  // namespace vornx
