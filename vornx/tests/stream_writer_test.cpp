#include "vornx/stream_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/fd.hpp"
#include "vornx/tests/temp_dir.hpp"

namespace vornx {
namespace {

// What standard output may be when a reader can hold vornx up.
enum class Kind { pipe, socket };

struct Pipe {
  common::UniqueFd r, w;
  explicit Pipe(Kind kind = Kind::pipe) {
    int fds[2];
    if (kind == Kind::pipe) {
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    } else {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Reads everything to the end, pausing between reads when `slow`.
std::thread readAll(int fd, std::string& got, bool slow) {
  return std::thread([fd, &got, slow] {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

class IgnoredSigpipe {
 public:
  IgnoredSigpipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old_);
  }
  ~IgnoredSigpipe() { ::sigaction(SIGPIPE, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

TEST(StreamWriter, ASlowReaderGetsEverythingInOrder) {
  for (Kind kind : {Kind::pipe, Kind::socket}) {
    Pipe p(kind);
    const std::string data = pattern(700 * 1024);
    std::string got;
    std::thread reader = readAll(p.r.get(), got, true);
    {
      Interruption never(nullptr);
      StreamWriter out(p.w.get(), never);  // holds a descriptor of the pipe of its own
      EXPECT_TRUE(out.write(data.substr(0, 5000)));
      EXPECT_TRUE(out.write(data.substr(5000)));
      EXPECT_TRUE(out.open());
    }
    ::shutdown(p.w.get(), SHUT_WR);
    p.w.reset();
    reader.join();
    EXPECT_TRUE(got == data) << static_cast<int>(kind);
  }
}

TEST(StreamWriter, AReaderThatWentAwayGivesTheStreamUpNotTheProcess) {
  IgnoredSigpipe ignored;
  for (Kind kind : {Kind::pipe, Kind::socket}) {
    Pipe p(kind);
    p.r.reset();
    Interruption never(nullptr);
    StreamWriter out(p.w.get(), never);
    EXPECT_FALSE(out.write("lost\n"));
    EXPECT_FALSE(out.open());
    EXPECT_EQ(out.error(), EPIPE);
    EXPECT_FALSE(out.write("more\n"));
  }
}

TEST(StreamWriter, AfterAnInterruptionAReaderThatTakesNothingIsGivenUp) {
  Pipe p(Kind::socket);  // never read
  std::atomic<bool> signalled{false};
  Interruption interruption([&] { return signalled.load(); });
  StreamWriter out(p.w.get(), interruption);
  StreamWriter err(p.w.get(), interruption);
  std::thread signal([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    signalled = true;
  });
  // More than the socket holds: the write waits for the reader until the signal, then for the
  // grace, and ends.
  EXPECT_FALSE(out.write(pattern(1 << 20)));
  signal.join();
  EXPECT_FALSE(out.open());
  EXPECT_EQ(out.error(), 0);
  // The grace is shared: the other stream waits no more than its last chance.
  EXPECT_FALSE(err.write(pattern(1 << 20)));
  EXPECT_EQ(err.error(), 0);
  // A reader that takes what comes still gets a summary written after the grace.
  Pipe other(Kind::pipe);
  StreamWriter summary(other.w.get(), interruption);
  EXPECT_TRUE(summary.write("interrupted: 3 hosts\n"));
}

TEST(StreamWriter, AfterAnInterruptionWhatIsTakenInTimeIsWritten) {
  Pipe p;
  const std::string data = pattern(256 * 1024);
  std::string got;
  std::thread reader = readAll(p.r.get(), got, false);
  {
    Interruption interruption([] { return true; });
    StreamWriter out(p.w.get(), interruption);
    EXPECT_TRUE(out.write(data));
  }
  p.w.reset();
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST(StreamWriter, AFileTakesEverythingAtOnce) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "out").string();
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Interruption never(nullptr);
  StreamWriter out(fd.get(), never);
  const std::string data = pattern(3 << 20);
  EXPECT_TRUE(out.write(data));
  struct stat info;
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), data.size());
}

}  // namespace
}  // namespace vornx
