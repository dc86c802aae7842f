// Reading a password from a terminal: byte handling and the terminal's settings, on a
// pseudo-terminal. The prompt, /dev/tty and signals are covered end to end
// (tests/e2e/test_password_prompt.py).
#include "common/password.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/fd.hpp"

namespace {

struct Pty {
  common::UniqueFd master, slave;
  Pty() {
    int m = -1, s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
      master.reset(m);
      slave.reset(s);
    }
  }
};

TEST(readPasswordFrom, TypedInput) {
  struct Case {
    std::string typed;
    std::string want;
    std::string wantError;
  };
  const Case cases[] = {
      {"s3cret\n", "s3cret", ""},
      {"two words\n", "two words", ""},
      {"abx\bc\n", "abc", ""},
      {"\b\ba\n", "a", ""},
      {"ab\b\b\bz\n", "z", ""},
      {"pw\r", "pw", ""},  // carriage return becomes newline on input
      {"\n", "", ""},
      {"first\nsecond\n", "first", ""},
      {"caf\xc3\xa9\n", "caf\xc3\xa9", ""},
      {"abc\x04\x04", "abc", ""},
      {"\x04", "", "EOF"},
      // Longer than the buffer first set aside: it grows without losing a byte.
      {std::string(1000, 'p') + "\bq\n", std::string(999, 'p') + "q", ""},
  };
  for (const auto& c : cases) {
    Pty p;
    ASSERT_TRUE(p.master.valid());
    struct termios before;
    ASSERT_EQ(::tcgetattr(p.slave.get(), &before), 0);
    // Start from a terminal that would not map carriage return: the reader must.
    before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    before.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(p.slave.get(), TCSANOW, &before), 0);
    // The terminal processes input as it arrives, so type only once the reader has taken
    // over (echo off), as a user at the prompt would.
    std::atomic<bool> returned{false};
    std::thread typist([&] {
      struct termios now;
      while (::tcgetattr(p.slave.get(), &now) == 0 && (now.c_lflag & ECHO)) {
        if (returned) return;  // the reader gave up before reading
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      (void)!::write(p.master.get(), c.typed.data(), c.typed.size());
    });
    auto r = common::readPasswordFrom(p.slave.get(), "/dev/pts/test");
    returned = true;
    typist.join();
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.wantError);
    }

    struct termios after;
    ASSERT_EQ(::tcgetattr(p.slave.get(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  }
}

TEST(readPasswordFrom, NotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  common::UniqueFd r(fds[0]), w(fds[1]);
  auto got = common::readPasswordFrom(r.get(), "pipe");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "inappropriate ioctl for device");
}

}  // namespace
