#include "common/password.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/secret.hpp"
#include "common/write_all.hpp"

namespace common {

namespace {

// What the signal handler needs to give the terminal back; set only while echo is off.
struct termios gSaved;
volatile sig_atomic_t gRestoreFd = -1;

// The keys that end a process from the terminal, and the signals that cancel a run.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT};
// The program's own handlers of them from before the prompt, set only while echo is off.
void (*volatile gHandedOn[std::size(kSignals)])(int) = {};

// Without this, an interrupt while echo is off would leave the user's terminal silent.
// Everything here is async-signal-safe.
extern "C" void restoreAndDie(int sig) {
  int fd = gRestoreFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSaved);
  const char nl = '\n';
  (void)!::write(STDOUT_FILENO, &nl, 1);
  // A program that handles the signal itself (to end with a status of its own) is handed it,
  // the terminal given back; otherwise, or when its handler returns, the default action.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig && gHandedOn[i] != nullptr) gHandedOn[i](sig);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // sigprocmask is unspecified with threads
  ::raise(sig);
  ::_exit(128 + sig);
}

// Echo off for the lifetime of the object; the saved settings come back on every way out,
// a terminating signal included.
class EchoOff {
 public:
  EchoOff(int fd, const struct termios& saved) : fd_(fd) {
    gSaved = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gRestoreFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndDie;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      installed_[i] = false;
      if (::sigaction(kSignals[i], nullptr, &old_[i]) != 0) continue;
      if (old_[i].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
      const bool plainHandler =
          (old_[i].sa_flags & SA_SIGINFO) == 0 && old_[i].sa_handler != SIG_DFL;
      gHandedOn[i] = plainHandler ? old_[i].sa_handler : nullptr;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      installed_[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
  }
  ~EchoOff() {
    ::tcsetattr(fd_, TCSANOW, &gSaved);
    gRestoreFd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
      gHandedOn[i] = nullptr;
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  struct sigaction old_[std::size(kSignals)];
  bool installed_[std::size(kSignals)];
};

}  // namespace

Expected<std::string> readPasswordFrom(int fd, const char* name) {
  struct termios saved;
  if (::tcgetattr(fd, &saved) != 0) return Error{errnoText(errno)};
  EchoOff guard(fd, saved);

  struct termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  mode.c_lflag |= ICANON | ISIG;
  mode.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return Error{errnoText(errno)};

  std::string password;
  reserveSecret(password, 128);
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { wipe(s); }
  } wipe{password};
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("read ") + name + ": " + errnoText(errno)};
    }
    if (n == 0) {
      if (password.empty()) return Error{"EOF"};
      return password;  // moved out; the guard wipes the husk
    }
    switch (c) {
      case '\b':
        if (!password.empty()) password.pop_back();
        break;
      case '\n':
        return password;  // moved out; the guard wipes the husk
      case '\r':
        break;
      default:
        reserveSecret(password, 1);
        password.push_back(c);
    }
  }
}

Expected<std::string> ReadPassword(std::string_view prompt, int promptFd) {
  // A prompt that cannot be shown does not stop the reading.
  (void)writeAll(promptFd, prompt);
  Expected<std::string> result = Error{""};
  if (::isatty(STDIN_FILENO)) {
    result = readPasswordFrom(STDIN_FILENO, "/dev/stdin");
  } else {
    UniqueFd tty(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
    if (!tty.valid()) return Error{"open /dev/tty: " + errnoText(errno)};
    int flags = ::fcntl(tty.get(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(tty.get(), F_SETFL, flags & ~O_NONBLOCK);
    result = readPasswordFrom(tty.get(), "/dev/tty");
  }
  (void)writeAll(promptFd, "\n");
  return result;
}

}  // namespace common
