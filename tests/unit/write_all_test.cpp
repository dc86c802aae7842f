// Writing a whole buffer to a descriptor left non-blocking.
#include "common/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/fd.hpp"

namespace {

struct Pipe {
  common::UniqueFd r, w;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// A slow reader on a non-blocking pipe: the writer meets a full pipe (EAGAIN) many times and
// must wait for room instead of giving up.
TEST(writeAll, NonBlockingPipeReadSlowlyGetsEverything) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.w.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string data = pattern(700 * 1024);
  std::string got;
  std::thread reader([&] {
    char buf[16384];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (;;) {
      ssize_t n = ::read(p.r.get(), buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(common::writeAll(p.w.get(), data));
  p.w.reset();
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(writeAll, OtherErrorsEndTheWrite) {
  // A pipe without a reader: EPIPE (SIGPIPE ignored here), not a wait.
  Pipe p;
  p.r.reset();
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  EXPECT_FALSE(common::writeAll(p.w.get(), "x"));
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_FALSE(common::writeAll(-1, "x"));
  EXPECT_TRUE(common::writeAll(-1, ""));
}

}  // namespace
