/*
 * Refills ByteSource's block buffer once atEnd finds it used up; a failed read is remembered and
 * ends the input for good.
 */
#include "report/source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vornreport {
namespace {

constexpr size_t kHeadSize = 256;

}  // namespace

bool ByteSource::fill() {
  if (!readError_.empty()) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      if (head_.size() < kHeadSize) head_.append(buf_, std::min(len_, kHeadSize - head_.size()));
      return true;
    }
    if (n == 0) return false;
    // A signal cut the read short before it delivered anything, so it is tried again.
    if (errno == EINTR) continue;
    readError_ = std::strerror(errno);
    return false;
  }
}

}  // namespace vornreport
