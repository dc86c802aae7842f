// Reading a descriptor to its end with a bound: regular files, pipes, endless devices, failures,
// interrupted reads, and the text of a bound.
#include "common/read_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/fd.hpp"

namespace {

// A temporary directory with one file of the given bytes.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char tmpl[] = "/tmp/vorn-read-all-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    if (fd >= 0) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      (void)n;
      ::close(fd);
    }
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  common::UniqueFd open() const { return common::UniqueFd(::open(path_.c_str(), O_RDONLY)); }

 private:
  std::string path_;
};

// A pipe whose writer thread writes `bytes` in pieces of `piece` bytes, then closes its end.
class FedPipe {
 public:
  FedPipe(std::string bytes, size_t piece) : bytes_(std::move(bytes)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    reader_.reset(fds[0]);
    const int w = fds[1];
    writer_ = std::thread([this, w, piece] {
      for (size_t at = 0; at < bytes_.size();) {
        const ssize_t n = ::write(w, bytes_.data() + at, std::min(piece, bytes_.size() - at));
        if (n <= 0) break;  // the reader stopped early and closed its end
        at += static_cast<size_t>(n);
      }
      ::close(w);
    });
  }
  ~FedPipe() {
    reader_.reset();  // a reader that stopped early unblocks the writer
    if (writer_.joinable()) writer_.join();
  }
  int fd() const { return reader_.get(); }

 private:
  std::string bytes_;
  common::UniqueFd reader_;
  std::thread writer_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(readAll, WholeInputUpToTheBound) {
  struct Case {
    const char* name;
    size_t size;
    size_t limit;
    bool tooLarge;
  };
  const Case cases[] = {
      {"empty", 0, 10, false},
      {"one byte", 1, 10, false},
      {"exactly the bound", 10, 10, false},
      {"one byte past the bound", 11, 10, true},
      {"zero bound, empty", 0, 0, false},
      {"zero bound, one byte", 1, 0, true},
      {"many reads", 300000, 300000, false},
      {"many reads, one past", 300001, 300000, true},
      {"no bound", 200000, common::kNoReadLimit, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = pattern(c.size);
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("regular file");
      TempFile f(bytes);
      common::UniqueFd fd = f.open();
      ASSERT_TRUE(fd.valid());
      std::string out;
      const common::ReadAllStatus st = common::readAll(fd.get(), out, c.limit);
      EXPECT_EQ(st.tooLarge, c.tooLarge);
      EXPECT_EQ(st.error, 0);
      EXPECT_EQ(st.ok(), !c.tooLarge);
      EXPECT_EQ(out, c.tooLarge ? std::string() : bytes);
      // A file whose size is already past the bound is refused without a read.
      if (c.tooLarge) {
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
      }
    }
    for (const size_t piece : {size_t{1}, size_t{4096}, size_t{100000}}) {
      if (piece == 1 && c.size > 5000) continue;  // byte by byte only for the short ones
      SCOPED_TRACE("pipe fed in pieces of " + std::to_string(piece));
      FedPipe p(bytes, piece);
      ASSERT_GE(p.fd(), 0);
      std::string out;
      const common::ReadAllStatus st = common::readAll(p.fd(), out, c.limit);
      EXPECT_EQ(st.tooLarge, c.tooLarge);
      EXPECT_EQ(st.error, 0);
      EXPECT_EQ(out, c.tooLarge ? std::string() : bytes);
    }
  }
}

TEST(readAll, AppendsToWhatIsThere) {
  FedPipe p("tail", 2);
  std::string out = "head:";
  ASSERT_TRUE(common::readAll(p.fd(), out, 4).ok());
  EXPECT_EQ(out, "head:tail");  // the bound counts the bytes read, not what was there
}

TEST(readAll, EndlessInputStopsPastTheBound) {
  common::UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero.valid());
  for (const size_t limit : {size_t{0}, size_t{1}, size_t{65536}, size_t{1} << 20}) {
    SCOPED_TRACE(limit);
    std::string out;
    const common::ReadAllStatus st = common::readAll(zero.get(), out, limit);
    EXPECT_TRUE(st.tooLarge);
    EXPECT_EQ(st.error, 0);
    EXPECT_TRUE(out.empty());
  }
}

TEST(readAll, FailedReadGivesItsErrnoAndWipesWhatWasRead) {
  char tmpl[] = "/tmp/vorn-read-all-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  common::UniqueFd dir(::open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  common::UniqueFd writeOnly(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid() && writeOnly.valid());
  const struct {
    const char* name;
    int fd;
    int error;
  } cases[] = {
      {"directory", dir.get(), EISDIR},
      {"not open", 1000, EBADF},
      {"write-only", writeOnly.get(), EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before";
    const common::ReadAllStatus st = common::readAll(c.fd, out);
    EXPECT_EQ(st.error, c.error);
    EXPECT_FALSE(st.tooLarge);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(out.empty());
  }
  ::rmdir(tmpl);
}

std::atomic<int> gInterrupts{0};
extern "C" void countInterrupt(int) { gInterrupts.fetch_add(1); }

// A signal whose handler does not ask for restarting makes a blocked read fail with EINTR; the
// read is simply tried again.
TEST(readAll, InterruptedReadsAreRetried) {
  struct sigaction sa {}, old {};
  sa.sa_handler = countInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  common::UniqueFd r(fds[0]), w(fds[1]);
  std::string out;
  common::ReadAllStatus st;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    st = common::readAll(r.get(), out, 100);
    done = true;
  });
  // Signals until several have landed, most of them while the reader waits in read.
  gInterrupts = 0;
  // A reader that gave up on an interrupted read is done early; an exited thread is not signalled
  // again (its handle stays valid until the join).
  while (gInterrupts.load() < 20 && !done.load()) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(done.load());
  EXPECT_EQ(::write(w.get(), "data", 4), 4);
  w.reset();
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(st.ok()) << st.error;
  EXPECT_EQ(out, "data");
}

TEST(limitText, WholeMebibytesOrBytes) {
  const struct {
    size_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {(1 << 20) - 1, "1048575 bytes"},
      {1 << 20, "1 MiB"},
      {(1 << 20) + 1, "1048577 bytes"},
      {3 << 20, "3 MiB"},
      {size_t{256} << 20, "256 MiB"},
      {(size_t{1} << 20) + (size_t{1} << 19), "1572864 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::limitText(c.bytes), c.want) << c.bytes;
  }
}

}  // namespace
